#pragma once

// A read-only TagLib stream over a descriptor we opened ourselves, so that a
// failing read is seen as an input/output failure and not taken for damaged
// content (TagLib's own stream reports neither).

#include <cstdint>
#include <string>
#include <vector>

#include <tiostream.h>

#include "shared_types/file.hpp"

namespace scanner::tags {

class FdStream final : public TagLib::IOStream {
 public:
  // Takes ownership of fd.
  FdStream(int fd, std::string name);
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.fd() >= 0; }
  void seek(long offset, Position p) override;
  long tell() const override { return position_; }
  long length() override { return size_; }
  void truncate(long) override {}

  // Our own reads, for the chunks parsed by hand.
  std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t n);

  // The errno of the first failed read, 0 when every read succeeded.
  int error() const noexcept { return error_; }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;
  bool fill_window(std::uint64_t offset, std::size_t n);

  shared_types::file::Reader file_;
  std::string name_;
  long position_ = 0;
  long size_ = 0;
  int error_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  bool window_ok_ = false;
};

}  // namespace scanner::tags

#pragma once

// A read-only TagLib stream over a file we opened ourselves, so that a
// failing read is seen as an input/output failure and not taken for damaged
// content (TagLib's own stream reports neither).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tiostream.h>

#include "platform/handle.hpp"

namespace scanner::tags {

class FdStream final : public TagLib::IOStream {
 public:
  FdStream(platform::Handle file, std::string name);
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.valid(); }
  void seek(long offset, Position p) override;
  long tell() const override { return position_; }
  long length() override { return size_; }
  void truncate(long) override {}

  // Our own reads, for the chunks parsed by hand.
  std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t n);

  // The first failed read; none when every read succeeded.
  const std::optional<platform::Error>& error() const noexcept { return error_; }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;
  bool fill_window(std::uint64_t offset, std::size_t n);
  // Until `out` is full or the file ends. A position past any real file (a
  // saturated offset of a hostile header) reads as the end.
  tl::expected<std::size_t, platform::Error> read_some(std::uint64_t offset, std::span<std::uint8_t> out) const;

  platform::Handle file_;
  std::string name_;
  long position_ = 0;
  long size_ = 0;
  std::optional<platform::Error> error_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  bool window_ok_ = false;
};

}  // namespace scanner::tags

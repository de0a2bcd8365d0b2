#pragma once

// The readers' positioned reads, and a buffered writer over a POSIX
// descriptor. Every failure carries the operating system's text, which the
// readers' Io errors embed.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "shared_types/file.hpp"

namespace dsd::file {

// Positioned reads are the shared reader's; only the writer is ours.
using shared_types::file::kShortRead;
using shared_types::file::ReadFailure;
using shared_types::file::Reader;

// Creates or truncates a file and writes it through an 8192-byte buffer.
class Writer {
 public:
  static tl::expected<Writer, std::string> create(const std::filesystem::path& path);

  Writer(Writer&& other) noexcept;
  Writer& operator=(Writer&&) = delete;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  tl::expected<void, std::string> write(std::span<const std::uint8_t> data);
  // Flushes and closes; the writer is spent afterwards.
  tl::expected<void, std::string> finish();

 private:
  explicit Writer(int fd);
  tl::expected<void, std::string> flush();
  tl::expected<void, std::string> write_all(const std::uint8_t* p, std::size_t n);

  int fd_ = -1;
  std::size_t used_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace dsd::file

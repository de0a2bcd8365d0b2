#pragma once

// Positioned reads and a buffered writer over POSIX descriptors. Every failure
// carries the operating system's text, which the readers' Io errors embed.

#include "dsd/random_access.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace dsd::file {

// Text used when a file ends before an exact read is complete.
inline constexpr const char* kShortRead = "unexpected end of file";

using ReadFailure = dsd::ReadFailure;

class Reader final : public RandomAccess {
 public:
  static tl::expected<Reader, std::string> open(const std::filesystem::path& path);

  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() override;

  tl::expected<std::uint64_t, std::string> size() const override;

  // Reads out.size() bytes at pos; a position past any real file counts as its end.
  tl::expected<void, ReadFailure> read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const override;

  // Reads until out is full or the file ends; returns the count read.
  tl::expected<std::size_t, std::string> read_some(std::uint64_t pos, std::span<std::uint8_t> out) const override;

 private:
  explicit Reader(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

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

#pragma once

// The readers' positioned reads, and a buffered writer over a platform
// handle. Every failure carries the operating system's text, which the
// readers' Io errors embed.

#include "dsd/random_access.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/handle.hpp"
#include "shared_types/file.hpp"

namespace dsd::file {

using shared_types::file::kShortRead;

// The shared descriptor reader behind the readers' random-access view, so a
// player's seekable stream and a file go through the same parsing code.
class Reader final : public RandomAccess {
 public:
  static tl::expected<Reader, std::string> open(const std::filesystem::path& path);

  tl::expected<std::uint64_t, std::string> size() const override { return inner_.size(); }
  tl::expected<void, ReadFailure> read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const override;
  tl::expected<std::size_t, std::string> read_some(std::uint64_t pos, std::span<std::uint8_t> out) const override;

 private:
  explicit Reader(shared_types::file::Reader inner) noexcept : inner_(std::move(inner)) {}
  shared_types::file::Reader inner_;
};

// Creates or truncates a file and writes it through an 8192-byte buffer.
class Writer {
 public:
  static tl::expected<Writer, std::string> create(const std::filesystem::path& path);

  Writer(Writer&& other) noexcept = default;
  Writer& operator=(Writer&&) = delete;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  tl::expected<void, std::string> write(std::span<const std::uint8_t> data);
  // Flushes and closes; the writer is spent afterwards.
  tl::expected<void, std::string> finish();

 private:
  explicit Writer(platform::Handle file);
  tl::expected<void, std::string> flush();
  tl::expected<void, std::string> write_all(std::span<const std::uint8_t> data);

  platform::Handle file_;
  std::size_t used_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace dsd::file

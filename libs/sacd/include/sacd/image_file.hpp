#pragma once

// An SACD disc image opened for positioned reads.

#include "sacd/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "shared_types/file.hpp"

namespace sacd {

class ImageFile {
 public:
  // Io with the system's text when the file cannot be opened.
  static tl::expected<ImageFile, SacdReadError> open(const std::filesystem::path& path);

  ImageFile(ImageFile&&) noexcept = default;
  ImageFile& operator=(ImageFile&&) noexcept = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  enum class Read { Done, EndOfFile };
  using ReadAt = std::function<tl::expected<Read, SacdReadError>(std::uint64_t pos, std::span<std::uint8_t> out)>;

  // An image behind positioned reads of the caller's own (a stream that is
  // not a local file); read_at forwards to it.
  static ImageFile from_reader(ReadAt read_at) { return ImageFile(std::move(read_at)); }

  // Fills out from byte pos: Done, EndOfFile when the file ends first (what
  // was read is undefined then), or Io.
  tl::expected<Read, SacdReadError> read_at(std::uint64_t pos, std::span<std::uint8_t> out) const;

 private:
  explicit ImageFile(shared_types::file::Reader file) noexcept : file_(std::move(file)) {}
  explicit ImageFile(ReadAt fn) noexcept : file_(platform::Handle()), read_at_(std::move(fn)) {}
  shared_types::file::Reader file_;
  ReadAt read_at_;
};

}  // namespace sacd

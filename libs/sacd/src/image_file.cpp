/*
 * Opens an image and reads byte ranges from it, turning file errors into SacdReadError of kind Io.
 */
#include "sacd/image_file.hpp"

#include <utility>

namespace sacd {

tl::expected<ImageFile, SacdReadError> ImageFile::open(const std::filesystem::path& path) {
  auto file = shared_types::file::Reader::open(path);
  if (!file) return tl::unexpected(SacdReadError::with_text(SacdReadError::Kind::Io, std::move(file.error())));
  return ImageFile(std::move(*file));
}

tl::expected<ImageFile::Read, SacdReadError> ImageFile::read_at(std::uint64_t pos, std::span<std::uint8_t> out) const {
  // A read function, when set, replaces the file. End of file is a normal result here, so callers
  // choose the error for it.
  if (read_at_) return read_at_(pos, out);
  auto read = file_.read_exact(pos, out);
  if (read) return Read::Done;
  if (read.error().end_of_file) return Read::EndOfFile;
  return tl::unexpected(SacdReadError::with_text(SacdReadError::Kind::Io, std::move(read.error().text)));
}

}  // namespace sacd

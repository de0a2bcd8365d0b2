#include "sacd/image_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace sacd {

tl::expected<ImageFile, SacdReadError> ImageFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(SacdReadError::with_text(SacdReadError::Kind::Io, std::strerror(errno)));
  return ImageFile(fd);
}

ImageFile::ImageFile(ImageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<ImageFile::Read, SacdReadError> ImageFile::read_at(std::uint64_t pos, std::span<std::uint8_t> out) const {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t got = 0;
  while (got < out.size()) {
    if (pos > kMaxOffset - got) return Read::EndOfFile;  // no file reaches that far
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(pos + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(SacdReadError::with_text(SacdReadError::Kind::Io, std::strerror(errno)));
    }
    if (n == 0) return Read::EndOfFile;
    got += static_cast<std::size_t>(n);
  }
  return Read::Done;
}

}  // namespace sacd

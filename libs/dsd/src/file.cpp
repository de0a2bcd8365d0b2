#include "file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace dsd::file {
namespace {

constexpr std::size_t kWriteBuffer = 8192;

std::string os_text(int err) { return std::strerror(err); }

}  // namespace

tl::expected<Reader, std::string> Reader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_text(errno));
  return Reader(fd);
}

Reader::Reader(Reader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<std::uint64_t, std::string> Reader::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return tl::unexpected(os_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

tl::expected<std::size_t, std::string> Reader::read_some(std::uint64_t pos,
                                                         std::span<std::uint8_t> out) const {
  std::size_t got = 0;
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  while (got < out.size()) {
    // Offsets no file can reach (saturated positions of a hostile head) read as the end.
    if (pos > kMaxOffset - got) break;
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(pos + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

tl::expected<void, ReadFailure> Reader::read_exact(std::uint64_t pos,
                                                   std::span<std::uint8_t> out) const {
  auto got = read_some(pos, out);
  if (!got) return tl::unexpected(ReadFailure{false, got.error()});
  if (*got < out.size()) return tl::unexpected(ReadFailure{true, kShortRead});
  return {};
}

tl::expected<Writer, std::string> Writer::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(os_text(errno));
  return Writer(fd);
}

Writer::Writer(int fd) : fd_(fd), buffer_(new std::uint8_t[kWriteBuffer]) {}

Writer::Writer(Writer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), used_(other.used_), buffer_(std::move(other.buffer_)) {}

Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<void, std::string> Writer::write_all(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_text(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

tl::expected<void, std::string> Writer::flush() {
  auto r = write_all(buffer_.get(), used_);
  used_ = 0;
  return r;
}

tl::expected<void, std::string> Writer::write(std::span<const std::uint8_t> data) {
  if (used_ + data.size() <= kWriteBuffer) {
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {};
  }
  if (auto r = flush(); !r) return r;
  if (data.size() >= kWriteBuffer) return write_all(data.data(), data.size());
  std::memcpy(buffer_.get(), data.data(), data.size());
  used_ = data.size();
  return {};
}

tl::expected<void, std::string> Writer::finish() {
  auto r = flush();
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && r) return tl::unexpected(os_text(errno));
  return r;
}

}  // namespace dsd::file

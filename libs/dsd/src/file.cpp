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

namespace dsd::file {

tl::expected<Reader, std::string> Reader::open(const std::filesystem::path& path) {
  auto inner = shared_types::file::Reader::open(path);
  if (!inner) return tl::unexpected(inner.error());
  return Reader(std::move(*inner));
}

tl::expected<void, ReadFailure> Reader::read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const {
  auto r = inner_.read_exact(pos, out);
  if (!r) return tl::unexpected(ReadFailure{r.error().end_of_file, std::move(r.error().text)});
  return {};
}

tl::expected<std::size_t, std::string> Reader::read_some(std::uint64_t pos, std::span<std::uint8_t> out) const {
  auto r = inner_.read_some(pos, out);
  if (!r) return tl::unexpected(std::move(r.error().text));
  return *r;
}

}  // namespace dsd::file

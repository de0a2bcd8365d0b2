#include "tags/fd_stream.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace scanner::tags {

FdStream::FdStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat st{};
  if (::fstat(fd_, &st) == 0) size_ = static_cast<long>(st.st_size);
}

FdStream::~FdStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::uint8_t> FdStream::read_at(std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      if (r < 0 && error_ == 0) error_ = errno;
      break;
    }
  }
  out.resize(got);
  return out;
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
  if (position_ < 0 || position_ >= size_ || length == 0) return {};
  // A damaged size field may ask for far more than the file holds.
  const auto left = static_cast<unsigned long>(size_ - position_);
  const auto bytes = read_at(static_cast<std::uint64_t>(position_), length < left ? length : left);
  position_ += static_cast<long>(bytes.size());
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
}

void FdStream::seek(long offset, Position p) {
  switch (p) {
    case Beginning: position_ = offset; break;
    case Current: position_ += offset; break;
    case End: position_ = size_ + offset; break;
  }
  if (position_ < 0) position_ = 0;
}

}  // namespace scanner::tags

#include "tags/fd_stream.hpp"

namespace scanner::tags {

FdStream::FdStream(int fd, std::string name) : file_(fd), name_(std::move(name)) {
  if (const auto size = file_.size()) size_ = static_cast<long>(*size);
}

std::vector<std::uint8_t> FdStream::read_at(std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  const auto got = file_.read_some(offset, out);
  if (!got) {
    if (error_ == 0) error_ = got.error().code;
    out.clear();
    return out;
  }
  out.resize(*got);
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

#include "tags/fd_stream.hpp"

#include <algorithm>
#include <limits>

#include "platform/file.hpp"

namespace scanner::tags {

FdStream::FdStream(platform::Handle file, std::string name) : file_(std::move(file)), name_(std::move(name)) {
  if (const auto info = platform::info_of(file_)) size_ = static_cast<long>(info->size);
}

tl::expected<std::size_t, platform::Error> FdStream::read_some(std::uint64_t offset,
                                                               std::span<std::uint8_t> out) const {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (offset >= kMaxOffset) return 0;
  if (out.size() > kMaxOffset - offset) out = out.first(static_cast<std::size_t>(kMaxOffset - offset));
  return platform::read_at(file_, out, offset);
}

std::vector<std::uint8_t> FdStream::read_at(std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out;
  if (n == 0) return out;
  // Tag readers ask for a few bytes at a time all over a file's head; one
  // read of a window serves them, where each ask cost a system call.
  if (n <= kWindow && fill_window(offset, n)) {
    const std::uint64_t end = window_at_ + window_.size();
    if (offset < end) {
      const auto from = window_.begin() + static_cast<std::ptrdiff_t>(offset - window_at_);
      out.assign(from, from + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, end - offset)));
    }
    return out;
  }
  out.resize(n);
  const auto got = read_some(offset, out);
  if (!got) {
    if (!error_) error_ = got.error();
    out.clear();
    return out;
  }
  out.resize(*got);
  return out;
}

bool FdStream::fill_window(std::uint64_t offset, std::size_t n) {
  const auto holds = [&] {
    if (!window_ok_ || offset < window_at_) return false;
    const std::uint64_t end = window_at_ + window_.size();
    // A short window ends at the end of the file, so it holds all there is.
    return offset + n <= end || (window_.size() < kWindow && offset <= end);
  };
  if (holds()) return true;
  window_.resize(kWindow);
  const auto got = read_some(offset, window_);
  if (!got) {
    // The exact read that follows reports the failure.
    window_.clear();
    window_ok_ = false;
    return false;
  }
  window_.resize(*got);
  window_at_ = offset;
  window_ok_ = true;
  return true;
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

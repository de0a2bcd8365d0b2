/*
 * Gives the DSD code its file access: a writer that gathers small writes in a buffer, and a reader
 * that adapts the shared positioned reader to RandomAccess. Platform and shared error types are
 * reduced to text here, except that an exact read also keeps its end-of-file flag. A writer must
 * be ended with finish, which flushes the remaining bytes.
 */
#include "file.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/file.hpp"

namespace dsd::file {
namespace {

constexpr std::size_t kWriteBuffer = 8192;

}  // namespace

tl::expected<Writer, std::string> Writer::create(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::create_or_truncate, platform::Visibility::everyone_reads);
  if (!file) return tl::unexpected(std::move(file.error().message));
  return Writer(std::move(*file));
}

Writer::Writer(platform::Handle file) : file_(std::move(file)), buffer_(new std::uint8_t[kWriteBuffer]) {}

tl::expected<void, std::string> Writer::write_all(std::span<const std::uint8_t> data) {
  if (auto done = platform::write_all(file_, data); !done) return tl::unexpected(std::move(done.error().message));
  return {};
}

// The count is reset even after a failure, so the buffered bytes are dropped and a later flush
// does not write them again.
tl::expected<void, std::string> Writer::flush() {
  auto r = write_all(std::span(buffer_.get(), used_));
  used_ = 0;
  return r;
}

// Success may mean only that the bytes were buffered; a disk error can surface in a later write or
// in finish.
tl::expected<void, std::string> Writer::write(std::span<const std::uint8_t> data) {
  if (used_ + data.size() <= kWriteBuffer) {
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {};
  }
  if (auto r = flush(); !r) return r;
  // The buffer was just emptied, so writing a large span directly keeps the byte order.
  if (data.size() >= kWriteBuffer) return write_all(data);
  std::memcpy(buffer_.get(), data.data(), data.size());
  used_ = data.size();
  return {};
}

tl::expected<void, std::string> Writer::finish() {
  auto r = flush();
  if (!file_.valid()) return r;
  // The handle is closed even if the flush failed, but the flush error takes precedence over a
  // close error.
  if (auto closed = platform::close(file_); !closed && r) return tl::unexpected(std::move(closed.error().message));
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

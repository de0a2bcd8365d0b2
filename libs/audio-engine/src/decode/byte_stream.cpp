/*
 * Builds whole-buffer reads and a length query on top of a stream's read() and seek(), and
 * supplies the stream that serves files. The file stream keeps its own offset in at_, which read()
 * advances and seek() sets.
 */
#include "audio_engine/byte_stream.hpp"

#include <cerrno>
#include <system_error>

#include "platform/file.hpp"

namespace audio_engine {

// read() may return fewer bytes than asked, so it is repeated until out is full or a read gives 0,
// taken as the end of the stream. If 100 bytes are wanted and 60 remain, the result is 60 and no
// error.
tl::expected<std::size_t, EngineError> ByteStream::read_up_to(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = read(out.subspan(done));
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

tl::expected<void, EngineError> ByteStream::read_exact(std::span<std::uint8_t> out) {
  auto got = read_up_to(out);
  if (!got) return tl::unexpected(got.error());
  if (*got < out.size()) return tl::unexpected(EngineError::io("unexpected end of file"));
  return {};
}

// Finds the end by seeking there, then returns to the old place; if going back fails, the caller
// gets that error and not the length.
tl::expected<std::uint64_t, EngineError> ByteStream::length() {
  auto here = position();
  if (!here) return here;
  auto end = seek(0, Whence::End);
  if (!end) return end;
  if (auto back = seek(static_cast<std::int64_t>(*here), Whence::Start); !back) return back;
  return end;
}

namespace {

// Read by position, which is the layer's one form of reading a file on
// every system; the stream keeps its own place.
class FileStream final : public ByteStream {
 public:
  explicit FileStream(platform::Handle file) noexcept : file_(std::move(file)) {}

  tl::expected<std::size_t, EngineError> read(std::span<std::uint8_t> out) override {
    auto n = platform::read_at(file_, out, at_);
    if (!n) return tl::unexpected(EngineError::io(n.error().message));
    at_ += *n;
    return *n;
  }

  tl::expected<std::uint64_t, EngineError> seek(std::int64_t offset, Whence whence) override {
    std::int64_t base = 0;
    if (whence == Whence::Current) {
      base = static_cast<std::int64_t>(at_);
    } else if (whence == Whence::End) {
      auto info = platform::info_of(file_);
      if (!info) return tl::unexpected(EngineError::io(info.error().message));
      base = static_cast<std::int64_t>(info->size);
    }
    std::int64_t to = 0;
    // Before the start, as the system's own seek refuses it.
    if (__builtin_add_overflow(base, offset, &to) || to < 0)
      return tl::unexpected(EngineError::io(std::generic_category().message(EINVAL)));
    // A place past the end of the file is accepted; a refused seek has returned before this and
    // leaves at_ unchanged.
    at_ = static_cast<std::uint64_t>(to);
    return at_;
  }

 private:
  platform::Handle file_;
  std::uint64_t at_ = 0;
};

}  // namespace

tl::expected<std::unique_ptr<ByteStream>, EngineError> open_file_stream(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) return tl::unexpected(EngineError::io(file.error().message));
  return std::unique_ptr<ByteStream>(new FileStream(std::move(*file)));
}

}  // namespace audio_engine

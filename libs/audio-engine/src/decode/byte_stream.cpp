#include "audio_engine/byte_stream.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace audio_engine {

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

tl::expected<std::uint64_t, EngineError> ByteStream::length() {
  auto here = position();
  if (!here) return here;
  auto end = seek(0, Whence::End);
  if (!end) return end;
  if (auto back = seek(static_cast<std::int64_t>(*here), Whence::Start); !back) return back;
  return end;
}

namespace {

class FileStream final : public ByteStream {
 public:
  explicit FileStream(int fd) noexcept : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }

  tl::expected<std::size_t, EngineError> read(std::span<std::uint8_t> out) override {
    for (;;) {
      const ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return tl::unexpected(EngineError::io(std::strerror(errno)));
    }
  }

  tl::expected<std::uint64_t, EngineError> seek(std::int64_t offset, Whence whence) override {
    const int w = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), w);
    if (at < 0) return tl::unexpected(EngineError::io(std::strerror(errno)));
    return static_cast<std::uint64_t>(at);
  }

 private:
  int fd_;
};

}  // namespace

tl::expected<std::unique_ptr<ByteStream>, EngineError> open_file_stream(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(EngineError::io(std::strerror(errno)));
  return std::unique_ptr<ByteStream>(new FileStream(fd));
}

}  // namespace audio_engine

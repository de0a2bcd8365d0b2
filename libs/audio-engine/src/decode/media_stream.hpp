#pragma once

// The ByteStream behind libavformat's reads, shared by the sources that
// demux through it.

#include "audio_engine/byte_stream.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace audio_engine::decode {

// The ByteStream behind libavformat's reads; owns the stream.
struct StreamMediaSource {
  std::unique_ptr<ByteStream> stream;
  std::optional<std::uint64_t> length;
  int error = 0;  // last failure of the stream, as an AVERROR

  explicit StreamMediaSource(std::unique_ptr<ByteStream> s) : stream(std::move(s)) {
    if (auto end = stream->seek(0, ByteStream::Whence::End)) length = *end;
    (void)stream->seek(0, ByteStream::Whence::Start);
  }

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<StreamMediaSource*>(opaque);
    auto got = self->stream->read(std::span<std::uint8_t>(buf, static_cast<std::size_t>(size)));
    if (!got) {
      self->error = AVERROR(EIO);
      return AVERROR(EIO);
    }
    return *got == 0 ? AVERROR_EOF : static_cast<int>(*got);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<StreamMediaSource*>(opaque);
    if (whence & AVSEEK_SIZE) return self->length ? static_cast<std::int64_t>(*self->length) : AVERROR(ENOSYS);
    whence &= ~AVSEEK_FORCE;
    const auto w = whence == SEEK_SET ? ByteStream::Whence::Start
                 : whence == SEEK_CUR ? ByteStream::Whence::Current
                                      : ByteStream::Whence::End;
    auto at = self->stream->seek(offset, w);
    if (!at) return AVERROR(EIO);
    return static_cast<std::int64_t>(*at);
  }
};

}  // namespace audio_engine::decode

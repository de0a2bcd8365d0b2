#pragma once

// The ByteStream behind libavformat's reads, shared by the sources that
// demux through it.

#include "audio_engine/byte_stream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace audio_engine::decode {

inline constexpr int kIoBuffer = 65536;

// libav's text for an error code.
inline std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// libav believes the sizes a file gives for its tags and chunks: a 1 KiB WAV
// whose tag claims 2 GB had it allocate and zero 2 GB before the read came up
// short. No audio demuxing needs one block anywhere near this, so larger
// requests fail as out of memory instead. The bound is process-wide.
inline void bound_libav_allocations() {
  static const bool bounded = [] {
    av_max_alloc(std::size_t{256} << 20);
    return true;
  }();
  (void)bounded;
}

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
    const auto w = whence == SEEK_SET   ? ByteStream::Whence::Start
                   : whence == SEEK_CUR ? ByteStream::Whence::Current
                                        : ByteStream::Whence::End;
    auto at = self->stream->seek(offset, w);
    if (!at) return AVERROR(EIO);
    return static_cast<std::int64_t>(*at);
  }
};

// The libav objects of one opened stream, freed together.
struct MediaContexts {
  std::unique_ptr<StreamMediaSource> media;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  MediaContexts() = default;
  MediaContexts(const MediaContexts&) = delete;
  MediaContexts& operator=(const MediaContexts&) = delete;
  ~MediaContexts() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // A format context reading the stream through our own I/O; seekable when
  // the stream's length is known.
  void attach(std::unique_ptr<ByteStream> stream) {
    media = std::make_unique<StreamMediaSource>(std::move(stream));
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    io = avio_alloc_context(buffer, kIoBuffer, 0, media.get(), &StreamMediaSource::read, nullptr,
                            media->length ? &StreamMediaSource::seek : nullptr);
    io->seekable = media->length ? AVIO_SEEKABLE_NORMAL : 0;
    fmt = avformat_alloc_context();
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
};

}  // namespace audio_engine::decode

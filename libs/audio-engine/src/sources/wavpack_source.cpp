/*
 * Decodes mono or stereo WavPack through libwavpack and serves it as blocks of PCM, either whole
 * or cut to a window of time. open_wavpack() checks the first block by hand, opens the library
 * over a Reader, turns away kinds of content it does not take and picks the sample format.
 * WavpackSource then unpacks interleaved words and converts them. The library's callbacks can
 * report no more than a short count, so the Reader keeps the stream's error in failure, where the
 * code looks after opening and after unpacking. Seeks are put off until the next block is asked
 * for.
 */
#include "audio_engine/sources/wavpack.hpp"
#include "shared_types/text.hpp"

#include "audio_engine/decode/open_source.hpp"

#include <wavpack/wavpack.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace audio_engine::wavpack {

using format::Block;
using format::EngineFormat;
using format::SampleBuffer;
using format::SampleFormat;

namespace {

// Counted over all channels together: a stereo block holds 2048 frames, a mono one 4096.
constexpr std::size_t kBlockSamples = 4096;
constexpr const char* kOutOfScope = "stream is valid WavPack but outside this decoder's scope: ";

// libwavpack's reader callbacks over a ByteStream, with its one byte of push-back.
struct Reader {
  std::unique_ptr<ByteStream> stream;
  // Empty when the stream cannot tell its length; the library is then told that it cannot seek and
  // that the length is 0, its sign for unknown.
  std::optional<std::uint64_t> length;
  // The byte the library gave back, or -1 for none. While one is held, the library's position is
  // one less than the stream's.
  int pushed = -1;
  std::optional<EngineError> failure;

  static Reader* of(void* id) { return static_cast<Reader*>(id); }

  static std::int32_t read_bytes(void* id, void* data, std::int32_t count) {
    auto* r = of(id);
    auto* out = static_cast<std::uint8_t*>(data);
    std::int32_t done = 0;
    // The byte given back comes first, then the stream fills what is left of the request.
    if (count > 0 && r->pushed >= 0) {
      out[done++] = static_cast<std::uint8_t>(r->pushed);
      r->pushed = -1;
    }
    auto got = r->stream->read_up_to(std::span<std::uint8_t>(out + done, static_cast<std::size_t>(count - done)));
    if (!got) {
      // The library sees just a short read here; the real cause waits in failure for the caller to
      // pick up.
      r->failure = got.error();
      return done;
    }
    return done + static_cast<std::int32_t>(*got);
  }
  static std::int32_t write_bytes(void*, void*, std::int32_t) { return 0; }
  static std::int64_t get_pos(void* id) {
    auto* r = of(id);
    auto at = r->stream->position();
    if (!at) return -1;
    // With the stream at 101 and a byte held, the library stands at 100.
    return static_cast<std::int64_t>(*at) - (r->pushed >= 0 ? 1 : 0);
  }
  static int set_pos_abs(void* id, std::int64_t pos) {
    auto* r = of(id);
    r->pushed = -1;
    return r->stream->seek(pos, ByteStream::Whence::Start) ? 0 : -1;
  }
  static int set_pos_rel(void* id, std::int64_t delta, int mode) {
    auto* r = of(id);
    // The library counts from before the held byte, the stream from after it. From a stream
    // position of 101, a step of +10 must land on 110, so the stream moves by 9. Seeks from the
    // start or the end need no such correction.
    if (mode == SEEK_CUR && r->pushed >= 0) delta -= 1;
    r->pushed = -1;
    const auto w = mode == SEEK_SET   ? ByteStream::Whence::Start
                   : mode == SEEK_CUR ? ByteStream::Whence::Current
                                      : ByteStream::Whence::End;
    return r->stream->seek(delta, w) ? 0 : -1;
  }
  static int push_back_byte(void* id, int c) {
    of(id)->pushed = c;
    return c;
  }
  static std::int64_t get_length(void* id) {
    auto* r = of(id);
    return r->length ? static_cast<std::int64_t>(*r->length) : 0;
  }
  static int can_seek(void* id) { return of(id)->length ? 1 : 0; }
  static int truncate_here(void*) { return -1; }
  // Nothing to do, as the stream belongs to the Reader and goes with it.
  static int close(void*) { return 0; }
};

// Filled by position, so the order has to follow the fields of WavpackStreamReader64. It is not
// const because the library takes a plain pointer.
WavpackStreamReader64 kCallbacks = {
    Reader::read_bytes,     Reader::write_bytes, Reader::get_pos,  Reader::set_pos_abs,   Reader::set_pos_rel,
    Reader::push_back_byte, Reader::get_length,  Reader::can_seek, Reader::truncate_here, Reader::close};

struct ContextCloser {
  void operator()(WavpackContext* c) const noexcept { WavpackCloseFile(c); }
};
using Context = std::unique_ptr<WavpackContext, ContextCloser>;

EngineError decoder(std::string text) { return EngineError::decoder(std::move(text)); }

// The rules of the first block's header, before the library sees the stream.
tl::expected<void, EngineError> check_first_block(ByteStream& s, std::optional<std::uint64_t> length) {
  std::array<std::uint8_t, 32> head{};
  auto got = s.read_up_to(head);
  if (!got) return tl::unexpected(decoder("decoder.wavpack_read|" + got.error().text()));
  const std::size_t n = *got;
  if (n == 0) return tl::unexpected(decoder("decoder.wavpack_empty"));
  static constexpr char kMagic[] = "wvpk";
  if (n < 4) {
    if (std::memcmp(head.data(), kMagic, n) == 0) return tl::unexpected(decoder("decoder.wavpack_truncated"));
    return tl::unexpected(decoder("decoder.wavpack_empty"));
  }
  if (std::memcmp(head.data(), kMagic, 4) != 0) return tl::unexpected(decoder("decoder.wavpack_empty"));
  if (n < 32) return tl::unexpected(decoder("decoder.wavpack_truncated"));
  const std::uint32_t size = static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
                             static_cast<std::uint32_t>(head[6]) << 16 | static_cast<std::uint32_t>(head[7]) << 24;
  // The size field leaves out the first 8 bytes of the block. A header of 32 bytes therefore needs
  // at least 24, and a size of 1000 means a block of 1008 bytes, which is compared with the
  // stream's length. The sum is made in 64 bits, so a size near the 32-bit limit cannot wrap.
  if (size < 24) return tl::unexpected(decoder("decoder.wavpack_block"));
  if (length && static_cast<std::uint64_t>(size) + 8 > *length)
    return tl::unexpected(decoder("decoder.wavpack_truncated"));
  if (auto back = s.seek(0, ByteStream::Whence::Start); !back)
    return tl::unexpected(decoder("decoder.wavpack_read|" + back.error().text()));
  return {};
}

class WavpackSource final : public AudioSource {
 public:
  WavpackSource(std::unique_ptr<Reader> reader, Context ctx, EngineFormat f, std::uint64_t start, std::uint64_t end,
                bool known_end)
      : reader_(std::move(reader)),
        ctx_(std::move(ctx)),
        format_(f),
        start_(start),
        end_(end),
        known_end_(known_end),
        cursor_(start),
        errors_(WavpackGetNumErrors(ctx_.get())) {
    words_.resize(kBlockSamples);
    // The library decodes from the start; a window begins with a seek.
    if (start_ > 0) seek_pending_ = true, seek_target_ = start_;
  }

  EngineFormat format() const override { return format_; }
  std::optional<std::uint64_t> length_frames() const override {
    // Without a known end, end_ may be the largest 64-bit number, which is no length to report.
    if (!known_end_) return std::nullopt;
    return end_ - start_;
  }

  NextBlock next_block() override {
    const std::uint64_t ch = format_.channels();
    if (seek_pending_) {
      // A target at or past the end skips the library's seek, and the cursor check below then ends
      // the source. If the library's seek fails, the request stays pending.
      if (seek_target_ < end_ && !WavpackSeekSample64(ctx_.get(), static_cast<std::int64_t>(seek_target_)))
        return tl::unexpected(decoder(std::string("decoder.wavpack|") + WavpackGetErrorMessage(ctx_.get())));
      seek_pending_ = false;
      cursor_ = seek_target_;
    }
    if (cursor_ >= end_) return std::optional<Block>{};
    // The library counts samples per channel, so the buffer is shared out: 4096 words make 2048
    // stereo frames, fewer near the end of the window.
    const std::uint64_t frames = std::min<std::uint64_t>(kBlockSamples / ch, end_ - cursor_);
    const std::uint32_t got = WavpackUnpackSamples(ctx_.get(), words_.data(), static_cast<std::uint32_t>(frames));
    if (reader_->failure) {
      auto e = *reader_->failure;
      reader_->failure.reset();
      // The frames of this call are dropped and cursor_ has not moved, so the next call seeks back
      // and tries the same place again.
      seek_pending_ = true, seek_target_ = cursor_;
      return tl::unexpected(decoder("decoder.wavpack_read|" + e.text()));
    }
    if (const int errors = WavpackGetNumErrors(ctx_.get()); errors != errors_) {
      errors_ = errors;
      // The damaged frames are dropped but counted, so that the cursor keeps step with the
      // library. The new error count is stored first, which makes each rise reported once and lets
      // the next call go on behind it.
      cursor_ += got;
      return tl::unexpected(decoder("decoder.wavpack|block CRC mismatch"));
    }
    if (got == 0) {
      // The stream ran out before the expected end. Pulling end_ in makes later calls end at once,
      // and is the usual way out when the total is unknown.
      end_ = cursor_;
      return std::optional<Block>{};
    }
    cursor_ += got;
    return std::optional<Block>{Block::of(convert(got * ch))};
  }

  tl::expected<void, EngineError> seek(std::uint64_t frame) override {
    // Stores the target and never fails; an error of the library's seek comes out of the next
    // next_block().
    seek_target_ = decode::Window{start_, end_}.seek_target(frame);
    seek_pending_ = true;
    return {};
  }

 private:
  // Takes n words over all channels. The library right-aligns integers in 32 bits.
  SampleBuffer convert(std::uint64_t n) const {
    switch (format_.sample_format) {
      case SampleFormat::I16: {
        std::vector<std::int16_t> v(n);
        for (std::uint64_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(words_[i]);
        return SampleBuffer::of_i16(std::move(v));
      }
      case SampleFormat::I24: {
        std::vector<std::int32_t> v(n);
        for (std::uint64_t i = 0; i < n; ++i)
          v[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(words_[i]) << 8);
        return SampleBuffer::of_i32(SampleFormat::I24, std::move(v));
      }
      case SampleFormat::F32: {
        std::vector<float> v(n);
        // For float files the words hold the bit patterns of floats, so they are copied as bytes
        // and not converted as numbers.
        std::memcpy(v.data(), words_.data(), n * sizeof(float));
        return SampleBuffer::of_f32(std::move(v));
      }
      default:
        return SampleBuffer::of_i32(
            SampleFormat::I32,
            std::vector<std::int32_t>(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(n)));
    }
  }

  // Declared before ctx_, so that it is destroyed after it: closing the context may still call
  // back into the Reader.
  std::unique_ptr<Reader> reader_;
  Context ctx_;
  EngineFormat format_;
  std::uint64_t start_, end_;
  bool known_end_;
  std::uint64_t cursor_;
  int errors_;
  bool seek_pending_ = false;
  std::uint64_t seek_target_ = 0;
  std::vector<std::int32_t> words_;
};

}  // namespace

tl::expected<std::unique_ptr<AudioSource>, EngineError> open_wavpack(std::unique_ptr<ByteStream> stream,
                                                                     std::optional<std::int64_t> start_ms,
                                                                     std::optional<std::int64_t> end_ms) {
  auto reader = std::make_unique<Reader>();
  reader->stream = std::move(stream);
  if (auto len = reader->stream->length()) reader->length = *len;
  if (auto ok = check_first_block(*reader->stream, reader->length); !ok) return tl::unexpected(ok.error());

  std::array<char, 128> error{};
  // Declared after reader for the same reason: on an early return below the context closes first.
  Context ctx(
      WavpackOpenFileInputEx64(&kCallbacks, reader.get(), nullptr, error.data(), OPEN_DSD_NATIVE | OPEN_ALT_TYPES, 0));
  // A stream error is looked at before the missing context, since it is the cause and the
  // library's own text would hide it.
  if (reader->failure) return tl::unexpected(decoder("decoder.wavpack_read|" + reader->failure->text()));
  if (!ctx) return tl::unexpected(decoder(std::string("decoder.wavpack|") + error.data()));
  const int mode = WavpackGetMode(ctx.get());
  if (WavpackGetQualifyMode(ctx.get()) & QMODE_DSD_AUDIO)
    return tl::unexpected(decoder(shared_types::text::concat({"decoder.wavpack|", kOutOfScope, "DSD audio"})));
  if (mode & MODE_HYBRID)
    return tl::unexpected(decoder(
        shared_types::text::concat({"decoder.wavpack|", kOutOfScope,
                                    (mode & MODE_WVC) ? "correction-file (.wvc) content" : "hybrid/lossy mode"})));
  const int channels = WavpackGetNumChannels(ctx.get());
  if (channels != 1 && channels != 2)
    return tl::unexpected(EngineError::format_not_supported(fmt::format("decoder.wavpack_channels|{}", channels)));
  const int bits = WavpackGetBitsPerSample(ctx.get());
  const int bytes = WavpackGetBytesPerSample(ctx.get());
  const bool is_float = (mode & MODE_FLOAT) != 0;
  if (bytes == 1 && !is_float)
    return tl::unexpected(decoder("decoder.wavpack|not yet implemented: 8-bit integer decode"));
  SampleFormat sf;
  // Bits and bytes must agree. A 20-bit file stored in 3 bytes matches no case and is refused with
  // its bit count.
  if (bits == 16 && bytes == 2 && !is_float)
    sf = SampleFormat::I16;
  else if (bits == 24 && bytes == 3 && !is_float)
    sf = SampleFormat::I24;
  else if (bits == 32 && bytes == 4)
    sf = is_float ? SampleFormat::F32 : SampleFormat::I32;
  else
    return tl::unexpected(EngineError::format_not_supported(fmt::format("decoder.wavpack_bits|{}", bits)));

  const std::uint32_t rate = WavpackGetSampleRate(ctx.get());
  const std::int64_t total = WavpackGetNumSamples64(ctx.get());
  const std::optional<std::uint64_t> known = total >= 0
                                                 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total))
                                                 : std::nullopt;
  auto window = decode::window_for(start_ms, end_ms, rate, known);
  if (!window) return tl::unexpected(window.error());
  const std::uint64_t start = *window ? (*window)->start : 0;
  // With neither a window nor a known total, the end is set out of reach, and next_block() finds
  // the real one when the library returns no frames.
  const std::uint64_t end = *window ? (*window)->end : known.value_or(std::numeric_limits<std::uint64_t>::max());
  const EngineFormat f{rate, sf, channels == 2};
  // The length counts as known when the file states its total, or when the caller's end time
  // produced a window.
  return std::unique_ptr<AudioSource>(
      new WavpackSource(std::move(reader), std::move(ctx), f, start, end, known.has_value() || (end_ms && *window)));
}

}  // namespace audio_engine::wavpack

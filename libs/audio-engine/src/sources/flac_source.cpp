/*
 * Plays FLAC streams through libFLAC, whose callbacks read from the byte stream and leave each
 * decoded frame in a shared State. Opening reads the metadata, checks the format and decodes one
 * frame ahead. After that the source takes the waiting frame, or has libFLAC decode the next one,
 * and cuts the result to the play window. Callbacks can only return a status, so they store errors
 * and format changes in State for the source to pick up. If the format changes to a playable one,
 * this source ends and hands State and decoder to a follow-up source.
 */
#include "audio_engine/sources/flac.hpp"

#include "audio_engine/decode/open_source.hpp"

#include <FLAC/stream_decoder.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace audio_engine::flac {

using format::Block;
using format::EngineFormat;
using format::SampleBuffer;
using format::SampleFormat;

namespace {

// The decoder keeps a raw pointer to State, so wherever both are held it has to be destroyed
// first.
struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* d) const noexcept { FLAC__stream_decoder_delete(d); }
};
using Decoder = std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter>;

// What a frame header says, to compare with the stream's start.
struct FrameShape {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;
  friend bool operator==(const FrameShape&, const FrameShape&) = default;
};

std::string shape_text(const FrameShape& s) { return fmt::format("{} Hz {} ch {} bit", s.rate, s.channels, s.bits); }

// Odd depths go to the next wider kind: 12 bits to I16, 20 bits to I24.
SampleFormat kind_for(std::uint32_t bits) {
  return bits <= 16 ? SampleFormat::I16 : bits <= 24 ? SampleFormat::I24 : SampleFormat::I32;
}

// The same limits that open_flac applies to the stream's start, used here for frames that differ
// from it.
bool playable(const FrameShape& s) {
  return (s.channels == 1 || s.channels == 2) && s.bits >= 1 && s.bits <= 32 && s.rate > 0;
}

// Everything the callbacks touch: the stream, and what the last frame gave.
struct State {
  std::unique_ptr<ByteStream> stream;
  // Absent if the stream cannot tell its length. The seek, tell and length callbacks then all
  // answer "unsupported".
  std::optional<std::uint64_t> length;
  bool at_end = false;
  // Holds the reason for a failed read, since libFLAC itself only learns that the read was
  // aborted.
  std::optional<EngineError> read_failure;

  bool have_info = false;
  // The format the stream started with, or for a continuation the one it changed to. write
  // compares each frame with it.
  FrameShape shape;
  std::uint64_t total = 0;  // 0: unknown
  SampleFormat kind = SampleFormat::I16;

  // The samples of the last frame, placed in the high bits as the format wants.
  SampleBuffer decoded;
  std::optional<std::string> decode_error;
  // Set by write when a frame differs from shape, and cleared once a continuation takes over.
  std::optional<FrameShape> changed_to;

  // p is the pointer given to libFLAC at initialization. State therefore lives on the heap and
  // keeps its address while its ownership moves from source to source.
  static State& of(void* p) { return *static_cast<State*>(p); }

  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                            void* p) {
    State& s = of(p);
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    auto got = s.stream->read_up_to(std::span<std::uint8_t>(buffer, *bytes));
    if (!got) {
      s.read_failure = got.error();
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = *got;
    // Zero bytes without an error mean the end of the stream.
    if (*got == 0) {
      s.at_end = true;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* p) {
    State& s = of(p);
    if (!s.length) return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
    // The byte stream takes a signed offset, and a larger value would turn negative in the cast.
    if (offset > static_cast<FLAC__uint64>(std::numeric_limits<std::int64_t>::max()))
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    if (!s.stream->seek(static_cast<std::int64_t>(offset), ByteStream::Whence::Start))
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    // There may be data again after a seek, and a flag left set would make eof keep reporting the
    // end.
    s.at_end = false;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* p) {
    State& s = of(p);
    if (!s.length) return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
    auto at = s.stream->position();
    if (!at) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = *at;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderLengthStatus length_of(const FLAC__StreamDecoder*, FLAC__uint64* length, void* p) {
    State& s = of(p);
    if (!s.length) return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *length = *s.length;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  static FLAC__bool eof(const FLAC__StreamDecoder*, void* p) { return of(p).at_end; }

  // Called by libFLAC with one decoded frame, one array per channel. It interleaves the samples
  // and shifts them to the top of their word, replacing what decoded held.
  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* p) {
    State& s = of(p);
    const FrameShape here{frame->header.sample_rate, frame->header.channels, frame->header.bits_per_sample};
    SampleFormat kind = s.kind;
    if (!(here == s.shape)) {
      // Never played under the stream's first format: the frame waits for
      // the source that continues in its own.
      s.changed_to = here;
      // No samples are stored for an unplayable format, and next_block turns the change into an
      // error. The shifts below rely on at most 32 bits.
      if (!playable(here)) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
      kind = kind_for(here.bits);
    }
    const std::size_t n = frame->header.blocksize;
    const std::size_t ch = here.channels;
    s.decoded.reset(kind);
    if (kind == SampleFormat::I16) {
      // I16 is chosen only for up to 16 bits, so the shift cannot fall below zero. A 12-bit 0x7FF
      // moves up by 4 to 0x7FF0.
      const unsigned shift = 16 - here.bits;
      s.decoded.i16.resize(n * ch);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < ch; ++c)
          s.decoded.i16[i * ch + c] = static_cast<std::int16_t>(static_cast<std::uint32_t>(buffer[c][i]) << shift);
    } else {
      // 24-bit material sits in the upper 24 bits of its word, as every other
      // decoder of the engine hands it out.
      const unsigned shift = 32 - here.bits;
      // At 24 bits the shift is 8, so 0x123456 becomes 0x12345600.
      s.decoded.i32.resize(n * ch);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < ch; ++c)
          s.decoded.i32[i * ch + c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(buffer[c][i]) << shift);
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // STREAMINFO has to arrive before the first audio frame, because write measures that frame
  // against the shape set here.
  static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* p) {
    State& s = of(p);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = m->data.stream_info;
    s.have_info = true;
    s.shape = FrameShape{info.sample_rate, info.channels, info.bits_per_sample};
    s.total = info.total_samples;
    s.kind = kind_for(info.bits_per_sample);
  }
  // Only notes the text, and a later error replaces it. Whether it matters is decided by the
  // caller, which also looks at whether samples arrived.
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* p) {
    of(p).decode_error = FLAC__StreamDecoderErrorStatusString[status];
  }
};

std::string state_text(const FLAC__StreamDecoder* d) {
  return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(d)];
}

EngineError flac_error(const std::string& text) { return EngineError::decoder("decoder.flac|" + text); }

// cursor_, start_ and end_ count frames from the start of the stream. A continuation counts from
// zero at the change of format, with no known end.
class FlacSource final : public AudioSource {
 public:
  FlacSource(std::unique_ptr<State> state, Decoder decoder, std::uint64_t start, std::uint64_t end, bool known_end)
      : s_(std::move(state)), decoder_(std::move(decoder)), start_(start), end_(end), known_end_(known_end) {
    format_ = EngineFormat{s_->shape.rate, s_->kind, s_->shape.channels == 2};
    // The first frame is decoded already (the open checked it); a window that
    // starts later begins with a seek.
    if (start_ > 0) seek_pending_ = true, seek_target_ = start_;
  }

  EngineFormat format() const override { return format_; }
  // Can shrink after playback, since next_block lowers end_ if the stream stops early.
  std::optional<std::uint64_t> length_frames() const override {
    if (!known_end_) return std::nullopt;
    return end_ - start_;
  }

  // Returns the waiting frame if there is one, otherwise decodes until a frame, an error or the
  // end appears. An empty optional means the end, or that a continuation is ready.
  NextBlock next_block() override {
    // A stored failure is returned again at each later call. Failed seeks and reads are not
    // stored, so the caller can try again after them.
    if (failed_) return tl::unexpected(*failed_);
    if (continues_) return std::optional<Block>{};
    const std::uint64_t ch = format_.channels();
    if (seek_pending_) {
      seek_pending_ = false;
      // Throws away the frame decoded before the jump. The seek below calls write itself and so
      // fills decoded afresh.
      s_->decoded.reset(s_->kind);
      // A target at the end needs no work from the decoder, and the loop below is then skipped.
      if (seek_target_ >= end_) {
        cursor_ = end_;
      } else {
        if (!FLAC__stream_decoder_seek_absolute(decoder_.get(), seek_target_)) {
          // The text is taken before the flush, because the flush changes the decoder's state.
          const std::string text = state_text(decoder_.get());
          (void)FLAC__stream_decoder_flush(decoder_.get());
          return tl::unexpected(EngineError::decoder("decoder.seek_failed|" + text));
        }
        // libFLAC hands out the frame from the target on.
        cursor_ = seek_target_;
      }
    }
    while (cursor_ < end_) {
      if (!s_->decoded.empty()) {
        SampleBuffer out = std::move(s_->decoded);
        // A moved-from buffer has no dependable content, so a new one takes its place before the
        // emptiness test runs again.
        s_->decoded = SampleBuffer{};
        s_->decoded.reset(s_->kind);
        std::uint64_t frames = out.size() / ch;
        // With cursor_ at 900 and end_ at 1000, a frame of 4096 is cut to 100.
        if (frames > end_ - cursor_) {
          out = out.take_frames(end_ - cursor_, ch);
          frames = end_ - cursor_;
        }
        cursor_ += frames;
        return std::optional<Block>{Block::of(std::move(out))};
      }
      if (FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
      // An error noted during an earlier step must not be blamed on this one.
      s_->decode_error.reset();
      // A step may succeed without giving samples, in which case the loop simply goes round again.
      const bool ok = FLAC__stream_decoder_process_single(decoder_.get());
      if (s_->changed_to) {
        if (playable(*s_->changed_to)) {
          // This source ends here; the rest follows as its continuation.
          continues_ = true;
          return std::optional<Block>{};
        }
        failed_ = EngineError::format_not_supported(
            fmt::format("decoder.format_changed|{} -> {}", shape_text(s_->shape), shape_text(*s_->changed_to)));
        return tl::unexpected(*failed_);
      }
      if (s_->read_failure) {
        // Taking the error out and flushing the decoder lets a later call read on, where a
        // leftover error would be reported again.
        auto e = std::move(*s_->read_failure);
        s_->read_failure.reset();
        (void)FLAC__stream_decoder_flush(decoder_.get());
        return tl::unexpected(EngineError::decoder("decoder.read_failed|" + e.text()));
      }
      if (!ok) {
        failed_ = flac_error(state_text(decoder_.get()));
        return tl::unexpected(*failed_);
      }
      // A decoding error is reported only if no samples came with it.
      if (s_->decode_error && s_->decoded.empty())
        return tl::unexpected(EngineError::decoder("decoder.decode_failed|" + *s_->decode_error));
    }
    // The stream can end before its announced length. Lowering end_ makes length_frames and later
    // seeks use the real end.
    end_ = std::min(end_, cursor_);
    return std::optional<Block>{};
  }

  // The frame that revealed the change is still in State, and the new source plays it first. State
  // and decoder are moved out, so a second call returns null.
  std::unique_ptr<AudioSource> take_continuation() override {
    if (!continues_ || !s_) return nullptr;
    // Must be set before the new source is built, as its constructor derives the format from shape
    // and kind. Later frames in the new format then compare as equal.
    s_->shape = *s_->changed_to;
    s_->kind = kind_for(s_->shape.bits);
    s_->changed_to.reset();
    // Its length is not known: STREAMINFO counts the stream as one rate.
    return std::unique_ptr<AudioSource>(
        new FlacSource(std::move(s_), std::move(decoder_), 0, std::numeric_limits<std::uint64_t>::max(), false));
  }

  // Only stores the target, which next_block acts on. After a change of format the request is
  // ignored, as the decoder may already belong to the continuation.
  tl::expected<void, EngineError> seek(std::uint64_t frame) override {
    if (continues_) return {};
    seek_target_ = decode::Window{start_, end_}.seek_target(frame);
    seek_pending_ = true;
    return {};
  }

 private:
  // Declared before decoder_, so it is destroyed after it and the decoder's pointer stays valid to
  // the end.
  std::unique_ptr<State> s_;
  Decoder decoder_;
  EngineFormat format_{};
  std::uint64_t start_, end_;
  bool known_end_;
  std::uint64_t cursor_ = 0;
  bool seek_pending_ = false;
  std::uint64_t seek_target_ = 0;
  std::optional<EngineError> failed_;
  bool continues_ = false;  // ended at a change of format; the rest is the continuation
};

}  // namespace

// Metadata, format checks, one decoded frame and the window follow in this order, each needing
// what the step before it found.
tl::expected<std::unique_ptr<AudioSource>, EngineError> open_flac(std::unique_ptr<ByteStream> stream,
                                                                  std::optional<std::int64_t> start_ms,
                                                                  std::optional<std::int64_t> end_ms) {
  auto state = std::make_unique<State>();
  state->stream = std::move(stream);
  // A stream without a length can still play, but the callbacks then refuse to seek.
  if (auto len = state->stream->length()) state->length = *len;
  if (!state->stream->seek(0, ByteStream::Whence::Start)) return tl::unexpected(flac_error("stream cannot rewind"));

  Decoder decoder(FLAC__stream_decoder_new());
  if (!decoder) return tl::unexpected(flac_error("decoder cannot be made"));
  (void)FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
  const auto init = FLAC__stream_decoder_init_stream(decoder.get(), State::read, State::seek, State::tell,
                                                     State::length_of, State::eof, State::write, State::metadata,
                                                     State::error, state.get());
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return tl::unexpected(flac_error(FLAC__StreamDecoderInitStatusString[init]));
  // The most specific cause wins: a failed read, then a decoding error, then the decoder's own
  // state.
  auto failure = [&]() -> EngineError {
    if (state->read_failure) return EngineError::io(state->read_failure->text());
    if (state->decode_error) return flac_error(*state->decode_error);
    return flac_error(state_text(decoder.get()));
  };
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || !state->have_info || state->decode_error)
    return tl::unexpected(failure());
  const FrameShape shape = state->shape;
  // The channel, depth and rate checks come before the first audio frame is decoded, as write
  // computes its shift from the depth.
  if (shape.channels != 1 && shape.channels != 2)
    return tl::unexpected(
        EngineError::format_not_supported(fmt::format("decoder.channels_too_many|{}", shape.channels)));
  if (shape.bits == 0 || shape.bits > 32)
    return tl::unexpected(
        EngineError::format_not_supported(fmt::format("decoder.bit_depth_unsupported|{}", shape.bits)));
  if (shape.rate == 0) return tl::unexpected(EngineError::decoder("decoder.rate_unknown"));

  // One frame now, so a stream whose audio does not decode fails the open
  // instead of playing as an empty track.
  state->decoded.reset(state->kind);
  if (!FLAC__stream_decoder_process_single(decoder.get()) || state->decode_error || state->read_failure)
    return tl::unexpected(failure());
  const bool at_end = FLAC__stream_decoder_get_state(decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM;
  if (state->decoded.empty() && !state->changed_to && !(at_end && state->total == 0)) return tl::unexpected(failure());

  // STREAMINFO uses a total of 0 for an unknown length.
  const std::optional<std::uint64_t> known = state->total != 0 ? std::optional<std::uint64_t>(state->total)
                                                               : std::nullopt;
  auto window = decode::window_for(start_ms, end_ms, shape.rate, known);
  if (!window) return tl::unexpected(window.error());
  const std::uint64_t start = *window ? (*window)->start : 0;
  // With no known end the limit is the largest value, so playback runs until libFLAC reports the
  // end of the stream.
  const std::uint64_t end = *window ? (*window)->end : known.value_or(std::numeric_limits<std::uint64_t>::max());
  // The end counts as known if the stream states its total or the caller's end_ms produced a
  // window.
  return std::unique_ptr<AudioSource>(
      new FlacSource(std::move(state), std::move(decoder), start, end, known.has_value() || (end_ms && *window)));
}

}  // namespace audio_engine::flac

/*
 * Plays Monkey's Audio (APE) streams through libavformat and libavcodec. Opening checks the
 * header, sets up the decoder and works out the window of audio frames to play. The source then
 * decodes one APE frame at a time into little-endian bytes of the stored width, converts these to
 * samples and cuts them into blocks, carrying the surplus over to the next call. A seek is only
 * noted when requested and takes effect at the next block, where the target becomes an APE frame
 * index and a number of samples to drop.
 */
#include "audio_engine/sources/ape.hpp"

#include "audio_engine/decode/open_source.hpp"

#include "../decode/media_stream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace audio_engine::ape {

using format::Block;
using format::EngineFormat;
using format::SampleBuffer;
using format::SampleFormat;

using decode::av_text;

namespace {

// Counts samples over all channels, so a full stereo block holds 2048 frames.
constexpr std::size_t kBlockSamples = 4096;
constexpr unsigned kMinVersion = 3950;
constexpr unsigned kFloatFlag = 0x1000;

EngineError bits_error(unsigned bits) {
  return EngineError::format_not_supported(fmt::format("decoder.ape_bits|{}", bits));
}

// The demuxer, the decoder and their buffers; decodes APE frames by index.
struct Decoder : decode::MediaContexts {
  unsigned bits = 16, channels = 2;
  // After a failure this holds the largest value, which matches no real index, so the next decode
  // has to seek instead of trusting the demuxer's place.
  std::uint64_t next_index = 0;  // the APE frame the demuxer reads next
  // Output of the latest decode_frame, which next_block converts before it asks for another.
  std::vector<std::uint8_t> bytes;

  // The PCM bytes of APE frame `index`, little-endian and interleaved.
  tl::expected<void, std::string> decode_frame(std::uint64_t index, std::uint64_t frames_per_ape_frame) {
    // Emptied before anything can fail, so an error leaves no bytes of the previous APE frame
    // behind.
    bytes.clear();
    // Reading in sequence needs no seek. For a jump, the timestamp is the first audio frame of the
    // wanted APE frame: index 3 with 73728 frames each gives 221184.
    if (index != next_index) {
      const auto ts = static_cast<std::int64_t>(index * frames_per_ape_frame);
      if (int rc = av_seek_frame(fmt, 0, ts, 0); rc < 0) {
        next_index = std::numeric_limits<std::uint64_t>::max();
        return tl::unexpected(av_text(rc));
      }
      // Drops what the codec still holds from before the jump, which would otherwise be taken for
      // part of the new APE frame.
      avcodec_flush_buffers(codec);
      next_index = index;
    }
    for (;;) {
      const int rc = av_read_frame(fmt, packet);
      if (rc < 0) {
        next_index = std::numeric_limits<std::uint64_t>::max();
        // A failure of the byte stream itself is told apart from an error of the demuxer.
        return tl::unexpected(media->error ? std::string("read failed") : av_text(rc));
      }
      if (packet->stream_index == 0) break;
      av_packet_unref(packet);
    }
    // The demuxer has moved on as soon as the packet is read, so the count goes up before
    // decoding. A decoding error below overwrites it.
    ++next_index;
    const int sent = avcodec_send_packet(codec, packet);
    // The caller still owns the packet after sending, so it is released before the result is
    // looked at, on success and failure alike.
    av_packet_unref(packet);
    if (sent < 0) {
      next_index = std::numeric_limits<std::uint64_t>::max();
      return tl::unexpected(av_text(sent));
    }
    // One packet may give several output frames. All are gathered until the codec asks for more
    // input, so that bytes holds the whole APE frame.
    for (;;) {
      const int rc = avcodec_receive_frame(codec, frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) {
        next_index = std::numeric_limits<std::uint64_t>::max();
        return tl::unexpected(av_text(rc));
      }
      append(frame);
      av_frame_unref(frame);
    }
    return {};
  }

  // Back to the stored width, so that one conversion (bytes_to_samples)
  // serves every path.
  void append(const AVFrame* f) {
    const unsigned width = bits / 8;
    const auto sf = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(sf);
    const int n = f->nb_samples;
    for (int i = 0; i < n; ++i)
      for (unsigned c = 0; c < channels; ++c) {
        // Planar audio has one plane per channel, indexed by i. Packed audio is interleaved in
        // plane 0, where the right channel of stereo frame 5 is at 11.
        const int idx = planar ? i : i * static_cast<int>(channels) + static_cast<int>(c);
        const std::uint8_t* base = planar ? f->extended_data[c] : f->extended_data[0];
        std::uint32_t v = 0;
        switch (av_get_packed_sample_fmt(sf)) {
          case AV_SAMPLE_FMT_U8: v = base[idx]; break;
          case AV_SAMPLE_FMT_S16:
            v = static_cast<std::uint16_t>(reinterpret_cast<const std::int16_t*>(base)[idx]);
            break;
          case AV_SAMPLE_FMT_S32: {
            const auto w = static_cast<std::uint32_t>(reinterpret_cast<const std::int32_t*>(base)[idx]);
            // libavcodec keeps 24-bit samples in the upper bits of a 32-bit word. 0x12345600
            // becomes 0x123456 and is stored as 56 34 12.
            v = bits == 24 ? w >> 8 : w;
            break;
          }
          default: break;
        }
        for (unsigned k = 0; k < width; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
      }
  }
};

// Plays the audio frames from start_ up to but not including end_. Converted samples wait in
// carry_ until a block has room for them, so decoding runs ahead of what has been handed out.
class ApeSourceImpl final : public AudioSource {
 public:
  ApeSourceImpl(std::unique_ptr<Decoder> d, EngineFormat f, std::uint64_t start, std::uint64_t end, std::uint64_t total,
                std::uint64_t per_frame, std::uint64_t ape_frames)
      : d_(std::move(d)),
        format_(f),
        start_(start),
        end_(end),
        total_(total),
        per_frame_(per_frame),
        ape_frames_(ape_frames) {
    // The window may begin inside an APE frame, so the index and the drop count are needed before
    // the first block.
    reposition(0);
  }

  EngineFormat format() const override { return format_; }
  std::optional<std::uint64_t> length_frames() const override { return end_ - start_; }

  // Fills a block from carry_, decoding another APE frame whenever that runs dry. An empty
  // optional marks the end of the window.
  NextBlock next_block() override {
    const std::uint64_t ch = d_->channels;
    std::vector<std::int32_t> out;
    out.reserve(kBlockSamples);
    if (pending_seek_) {
      // A target past the window is cut to its length, which puts position_ at end_ and so ends
      // playback.
      const std::uint64_t m = std::min(*pending_seek_, end_ - start_);
      pending_seek_.reset();
      reposition(m);
    }
    while (out.size() < kBlockSamples) {
      if (carry_pos_ < carry_.size()) {
        const std::size_t n = std::min(carry_.size() - carry_pos_, kBlockSamples - out.size());
        out.insert(out.end(), carry_.begin() + static_cast<std::ptrdiff_t>(carry_pos_),
                   carry_.begin() + static_cast<std::ptrdiff_t>(carry_pos_ + n));
        carry_pos_ += n;
        continue;
      }
      // Tested only once carry_ is used up, because position_ can reach end_ while samples are
      // still waiting there.
      if (position_ >= end_) break;
      if (auto ok = d_->decode_frame(next_frame_, per_frame_); !ok)
        return tl::unexpected(EngineError::decoder("decoder.ape_frame|" + ok.error()));
      // Reached only after a successful decode, so after an error the same APE frame is asked for
      // again.
      ++next_frame_;
      auto words = bytes_to_samples(d_->bytes, d_->bits);
      if (!words) return tl::unexpected(words.error());
      // Only the first APE frame after a reposition loses samples at its front. skip_ is zero for
      // those that follow.
      const std::size_t drop = std::min<std::size_t>(skip_, words->size());
      skip_ = 0;
      // Cuts the last APE frame at the window's end: with 100 frames left in stereo, at most 200
      // samples are kept.
      const std::size_t keep = std::min<std::uint64_t>(words->size() - drop, (end_ - position_) * ch);
      if (keep == 0) break;
      carry_.assign(words->begin() + static_cast<std::ptrdiff_t>(drop),
                    words->begin() + static_cast<std::ptrdiff_t>(drop + keep));
      carry_pos_ = 0;
      // Counts frames moved into carry_, not frames already returned.
      position_ += keep / ch;
    }
    if (out.empty()) return std::optional<Block>{};
    // Samples of 8 and 16 bits have both been brought to the 16-bit range, so the narrowing loses
    // nothing.
    if (d_->bits <= 16) {
      std::vector<std::int16_t> v(out.size());
      for (std::size_t i = 0; i < out.size(); ++i) v[i] = static_cast<std::int16_t>(out[i]);
      return std::optional<Block>{Block::of(SampleBuffer::of_i16(std::move(v)))};
    }
    return std::optional<Block>{Block::of(SampleBuffer::of_i32(format_.sample_format, std::move(out)))};
  }

  // Replaces an earlier request that no block has served yet. The range is checked in next_block.
  tl::expected<void, EngineError> seek(std::uint64_t frame) override {
    pending_seek_ = frame;
    return {};
  }

 private:
  // To frame m of the window: the APE frame that holds it, and the samples
  // of that frame before it to drop.
  void reposition(std::uint64_t m) {
    const std::uint64_t g = start_ + m;
    std::uint64_t index = 0, offset = 0;
    if (ape_frames_ > 0 && per_frame_ > 0) {
      // Limits the lookup to the last audio frame, while position_ keeps the unclamped place so
      // that a seek to the end still ends. With 1000 frames per APE frame, g = 2500 gives index 2
      // and offset 500.
      const std::uint64_t h = total_ == 0 ? 0 : std::min(g, total_ - 1);
      index = std::min(ape_frames_ - 1, h / per_frame_);
      offset = h - index * per_frame_;
    }
    next_frame_ = index;
    // Held in samples, not frames: an offset of 500 in stereo is 1000.
    skip_ = offset * d_->channels;
    position_ = g;
    // Samples from before the jump would otherwise be played first.
    carry_.clear();
    carry_pos_ = 0;
  }

  std::unique_ptr<Decoder> d_;
  EngineFormat format_;
  // The first three count audio frames of the whole stream, per_frame_ the audio frames in one APE
  // frame, and ape_frames_ the APE frames.
  std::uint64_t start_, end_, total_, per_frame_, ape_frames_;
  std::optional<std::uint64_t> pending_seek_;
  std::uint64_t next_frame_ = 0, skip_ = 0, position_ = 0;
  std::vector<std::int32_t> carry_;
  std::size_t carry_pos_ = 0;
};

}  // namespace

// 8 and 16 bits come out in the 16-bit range, 24 bits in the upper part of the word, 32 bits
// unchanged. Bytes that do not fill a sample are ignored: 7 bytes at 24 bits give 2 samples.
tl::expected<std::vector<std::int32_t>, EngineError> bytes_to_samples(std::span<const std::uint8_t> b, unsigned bits) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return tl::unexpected(bits_error(bits));
  const std::size_t width = bits / 8, n = b.size() / width;
  std::vector<std::int32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = b.data() + i * width;
    switch (bits) {
      // Stored 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255
      // becomes 32512.
      case 8: out[i] = static_cast<std::int32_t>(p[0]) * 256 - 32768; break;
      // The cast to 16 bits restores the sign, so FF FF is -1.
      case 16: out[i] = static_cast<std::int16_t>(p[0] | p[1] << 8); break;
      case 24:
        // Leaves the low byte zero and puts the sign in the top bit: 56 34 12 becomes 0x12345600.
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                           static_cast<std::uint32_t>(p[1]) << 16 |
                                           static_cast<std::uint32_t>(p[2]) << 24);
        break;
      default:
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                           static_cast<std::uint32_t>(p[2]) << 16 |
                                           static_cast<std::uint32_t>(p[3]) << 24);
        break;
    }
  }
  return out;
}

// Everything that can be refused is checked before the source is built. The source then takes over
// the decoder together with the window.
tl::expected<std::unique_ptr<AudioSource>, EngineError> ApeSource::open(std::unique_ptr<ByteStream> stream,
                                                                        std::optional<std::int64_t> start_ms,
                                                                        std::optional<std::int64_t> end_ms) {
  auto d = std::make_unique<Decoder>();
  d->attach(std::move(stream));
  auto open_error = [](std::string text) { return tl::unexpected(EngineError::decoder("decoder.ape_open|" + text)); };
  decode::bound_libav_allocations();
  // Naming the demuxer keeps libavformat from choosing another one by probing the data.
  if (int rc = avformat_open_input(&d->fmt, "stream.ape", av_find_input_format("ape"), nullptr); rc < 0)
    return open_error(av_text(rc));
  if (d->fmt->nb_streams < 1 || d->fmt->streams[0]->codecpar->codec_id != AV_CODEC_ID_APE)
    return open_error("no APE audio");
  AVStream* st = d->fmt->streams[0];
  const AVCodecParameters* par = st->codecpar;
  // The version is read from bytes 0 and 1 and the flags from bytes 4 and 5, low byte first, hence
  // the minimum of six. The bytes 96 0F give version 3990.
  if (par->extradata_size < 6) return open_error("header facts missing");
  const unsigned version = par->extradata[0] | par->extradata[1] << 8;
  const unsigned flags = par->extradata[4] | par->extradata[5] << 8;
  if (version < kMinVersion) return open_error(fmt::format("unsupported file version {}", version));
  const int channels = par->ch_layout.nb_channels;
  if (channels != 1 && channels != 2)
    return tl::unexpected(EngineError::format_not_supported(fmt::format("decoder.ape_channels|{}", channels)));
  const unsigned bits = static_cast<unsigned>(par->bits_per_coded_sample);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return tl::unexpected(bits_error(bits));
  // The later steps treat stored samples as integers, so float files are refused here.
  if (flags & kFloatFlag) return tl::unexpected(EngineError::format_not_supported("decoder.ape_float"));
  if (par->sample_rate <= 0) return open_error("no sample rate");

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_APE);
  if (!codec) return open_error("no APE decoder");
  d->codec = avcodec_alloc_context3(codec);
  // Must come before avcodec_open2, as the APE decoder reads its settings from the copied header
  // data.
  avcodec_parameters_to_context(d->codec, par);
  if (int rc = avcodec_open2(d->codec, codec, nullptr); rc < 0) return open_error(av_text(rc));
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  d->bits = bits;
  d->channels = static_cast<unsigned>(channels);

  const auto rate = static_cast<std::uint32_t>(par->sample_rate);
  // A missing or negative duration is treated as zero.
  const std::uint64_t total = st->duration > 0 ? static_cast<std::uint64_t>(st->duration) : 0;
  const std::uint64_t ape_frames = st->nb_frames > 0 ? static_cast<std::uint64_t>(st->nb_frames) : 0;
  // Every APE frame but the last holds the same number of frames; the index
  // the demuxer built says how many.
  std::uint64_t per_frame = total;
  // The second APE frame starts where the first one ends, so its timestamp is the length of one.
  // With a single APE frame the total serves as that length.
  if (ape_frames > 1)
    if (const AVIndexEntry* e = avformat_index_get_entry(st, 1); e && e->timestamp > 0)
      per_frame = static_cast<std::uint64_t>(e->timestamp);
  auto window = decode::window_for(start_ms, end_ms, rate, total);
  if (!window) return tl::unexpected(window.error());
  // Without a window the whole stream plays, from 0 to total.
  const std::uint64_t start = *window ? (*window)->start : 0;
  const std::uint64_t end = *window ? (*window)->end : total;
  // 8-bit files are handed out as I16, matching the scaling in bytes_to_samples.
  const SampleFormat sf = bits <= 16 ? SampleFormat::I16 : bits == 24 ? SampleFormat::I24 : SampleFormat::I32;
  const EngineFormat f{rate, sf, channels == 2};
  return std::unique_ptr<AudioSource>(new ApeSourceImpl(std::move(d), f, start, end, total, per_frame, ape_frames));
}

}  // namespace audio_engine::ape

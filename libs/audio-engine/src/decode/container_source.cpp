#include "audio_engine/decode/container_source.hpp"

#include "audio_engine/decode/open_source.hpp"

#include "media_stream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace audio_engine::decode {

using format::Block;
using format::EngineFormat;
using format::SampleBuffer;
using format::SampleFormat;

namespace {

constexpr std::array<std::string_view, 14> kHints = {"flac", "wav",  "wave", "ogg", "oga", "mp3", "aif",
                                                     "aiff", "aifc", "aac",  "m4a", "m4b", "wv",  "ape"};

bool is_float_pcm_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: return true;
    default: return false;
  }
}

bool is_lossy(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS: return true;
    default: return false;
  }
}

// Frames decoded and thrown away before a seek target of a lossy codec, whose
// first frames after a jump are not yet the stream's samples (overlapped
// transforms, the MP3 bit reservoir).
constexpr std::uint64_t kLossyPreroll = 8192;

// The frame's own channel count: a stream can change it between frames, and
// the frame has only its own planes. Never below 1.
int frame_channels(const AVFrame* f) { return std::max(1, f->ch_layout.nb_channels); }

// Sample i of output channel ch; a frame with fewer channels than the stream
// repeats its last one.
double sample_unit(const AVFrame* f, int ch, int i) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int have = frame_channels(f);
  ch = std::min(ch, have - 1);
  const int idx = planar ? i : i * have + ch;
  const std::uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (static_cast<int>(base[idx]) - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t*>(base)[idx] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const std::int32_t*>(base)[idx] / 2147483648.0;
    case AV_SAMPLE_FMT_S64:
      return static_cast<double>(reinterpret_cast<const std::int64_t*>(base)[idx]) / 9223372036854775808.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[idx];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(base)[idx];
    default: return 0.0;
  }
}

// The decoded frame, interleaved, in the source's sample format. Integer
// sources keep their bits exactly (a 16-bit sample in a 32-bit target lands in
// the top 16 bits); float sources are scaled and clipped.
void convert_frame(const AVFrame* f, int channels, SampleFormat target, SampleBuffer& out) {
  const int n = f->nb_samples;
  const auto packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f->format));
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
  out.reset(target);
  const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
  // The common layouts are copied or interleaved directly; the general path
  // below reads one sample at a time.
  auto interleave = [&](auto& dst, auto tag) {
    using T = decltype(tag);
    dst.resize(total);
    if (!planar) {
      std::memcpy(dst.data(), f->extended_data[0], total * sizeof(T));
      return;
    }
    for (int c = 0; c < channels; ++c) {
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
      for (int i = 0; i < n; ++i) dst[static_cast<std::size_t>(i) * channels + c] = src[i];
    }
  };
  const int have = frame_channels(f);
  const bool same_layout = have == channels;
  if (same_layout && target == SampleFormat::I16 && packed == AV_SAMPLE_FMT_S16)
    return interleave(out.i16, std::int16_t{});
  if (same_layout && (target == SampleFormat::I24 || target == SampleFormat::I32) && packed == AV_SAMPLE_FMT_S32)
    return interleave(out.i32, std::int32_t{});
  if (same_layout && target == SampleFormat::F32 && packed == AV_SAMPLE_FMT_FLT) return interleave(out.f32, float{});
  auto int_at = [&](int ch, int i) -> std::int64_t {  // in 32-bit scale
    ch = std::min(ch, have - 1);
    const int idx = planar ? i : i * have + ch;
    const std::uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
    switch (packed) {
      case AV_SAMPLE_FMT_U8: return static_cast<std::int64_t>(static_cast<int>(base[idx]) - 128) << 24;
      case AV_SAMPLE_FMT_S16: return static_cast<std::int64_t>(reinterpret_cast<const std::int16_t*>(base)[idx]) << 16;
      case AV_SAMPLE_FMT_S32: return reinterpret_cast<const std::int32_t*>(base)[idx];
      case AV_SAMPLE_FMT_S64: return reinterpret_cast<const std::int64_t*>(base)[idx] >> 32;
      default: {
        const double v = std::clamp(sample_unit(f, ch, i) * 2147483648.0, -2147483648.0, 2147483647.0);
        return static_cast<std::int64_t>(std::lrint(v));
      }
    }
  };
  switch (target) {
    case SampleFormat::I16:
      out.i16.resize(total);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          out.i16[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(int_at(c, i) >> 16);
      break;
    case SampleFormat::I24:
    case SampleFormat::I32:
      out.i32.resize(total);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          out.i32[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int32_t>(int_at(c, i));
      break;
    default:
      out.f32.resize(total);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          out.f32[static_cast<std::size_t>(i) * channels + c] = static_cast<float>(sample_unit(f, c, i));
      break;
  }
}

}  // namespace

struct ContainerSource::State : MediaContexts {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> pending_seek;
  std::optional<Window> window;
  EngineFormat format;
  std::uint64_t position = 0;
  std::uint64_t skip = 0;
  std::uint64_t lead = 0;  // frames before the stream's first sample, still to drop
  int track = 0;
  AVRational time_base{1, 1};
  std::int64_t start_time = 0;  // in time_base; the stream's first sample
  bool lossy = false;
  bool ended = false;
  // After a seek: the next decoded frame's timestamp tells where the reader is.
  std::optional<std::uint64_t> seek_target;
  // A decoder that has given a frame and may hold more before the next packet.
  bool draining = false;

  // Frames from the stream's first sample; negative for priming frames that
  // a container places before it.
  std::int64_t frames_of(std::int64_t ts) const {
    return av_rescale_q(ts - start_time, time_base, AVRational{1, static_cast<int>(format.rate)});
  }
  // Where the source ends: the window's end, else the track's length, so a
  // codec's padding after the last frame is not delivered either.
  std::optional<std::uint64_t> end() const {
    if (window) return window->end;
    return total;
  }
  std::int64_t ts_of(std::int64_t frames) const {
    return start_time + av_rescale_q(frames, AVRational{1, static_cast<int>(format.rate)}, time_base);
  }
};

ContainerSource::ContainerSource(std::unique_ptr<State> state) : s_(std::move(state)) {}
ContainerSource::~ContainerSource() = default;

tl::expected<std::unique_ptr<ContainerSource>, EngineError> open_container_source(std::optional<std::string> hint,
                                                                                  std::unique_ptr<ByteStream> stream) {
  auto s = std::make_unique<ContainerSource::State>();
  s->attach(std::move(stream));

  // The hint reaches the probe as the name's extension, which only weighs in
  // where the bytes leave the probe undecided.
  std::string url = "stream";
  if (hint) {
    std::string lower = *hint;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (std::find(kHints.begin(), kHints.end(), lower) != kHints.end()) url += "." + lower;
  }
  bound_libav_allocations();
  if (int rc = avformat_open_input(&s->fmt, url.c_str(), nullptr, nullptr); rc < 0)
    return tl::unexpected(EngineError::decoder("decoder.format_rejected|" + av_text(rc)));
  if (int rc = avformat_find_stream_info(s->fmt, nullptr); rc < 0)
    return tl::unexpected(EngineError::decoder("decoder.format_rejected|" + av_text(rc)));

  const int track = av_find_best_stream(s->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return tl::unexpected(EngineError::decoder("decoder.no_audio_track"));
  AVStream* st = s->fmt->streams[track];
  AVCodecParameters* par = avcodec_parameters_alloc();
  avcodec_parameters_copy(par, st->codecpar);
  struct ParFree {
    AVCodecParameters* p;
    ~ParFree() { avcodec_parameters_free(&p); }
  } par_free{par};

  // ALAC keeps depth and channels in its magic cookie; AAC its channel
  // configuration in the AudioSpecificConfig.
  std::optional<int> alac_channels;
  if (par->codec_id == AV_CODEC_ID_ALAC && (par->extradata_size == 24 || par->extradata_size == 48)) {
    const int chans = par->extradata[9];
    const int depth_byte = par->extradata[5];
    if (chans >= 1 && chans <= 8 && depth_byte >= 1 && depth_byte <= 32) {
      alac_channels = chans;
      if (par->bits_per_raw_sample == 0 && par->bits_per_coded_sample == 0) par->bits_per_raw_sample = depth_byte;
    }
  }
  if (par->ch_layout.nb_channels == 0) {
    int c = 0;
    if (alac_channels) {
      c = *alac_channels;
    } else if (par->codec_id == AV_CODEC_ID_AAC && par->extradata_size >= 2) {
      const int cfg = (par->extradata[1] >> 3) & 15;
      c = cfg >= 1 && cfg <= 6 ? cfg : cfg == 7 ? 8 : 0;
    }
    if (c > 0) av_channel_layout_default(&par->ch_layout, c);
  }
  if (par->sample_rate <= 0) return tl::unexpected(EngineError::decoder("decoder.rate_unknown"));
  if (par->ch_layout.nb_channels <= 0) return tl::unexpected(EngineError::decoder("decoder.channels_unknown"));
  const int channels = par->ch_layout.nb_channels;
  if (channels != 1 && channels != 2)
    return tl::unexpected(EngineError::format_not_supported(fmt::format("decoder.channels_too_many|{}", channels)));

  SampleFormat sf;
  const auto pf = static_cast<AVSampleFormat>(par->format);
  const int bits = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
  if (pf == AV_SAMPLE_FMT_FLT || pf == AV_SAMPLE_FMT_FLTP) {
    sf = SampleFormat::F32;
  } else if (bits <= 0) {
    sf = is_float_pcm_codec(par->codec_id) ? SampleFormat::I32 : SampleFormat::I16;
  } else if (bits <= 16) {
    sf = SampleFormat::I16;
  } else if (bits <= 24) {
    sf = SampleFormat::I24;
  } else if (bits <= 32) {
    sf = SampleFormat::I32;
  } else {
    return tl::unexpected(EngineError::format_not_supported(fmt::format("decoder.bit_depth_unsupported|{}", bits)));
  }

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec)
    return tl::unexpected(EngineError::decoder("decoder.codec_unavailable|" + av_text(AVERROR_DECODER_NOT_FOUND)));
  s->codec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(s->codec, par);
  s->codec->pkt_timebase = st->time_base;
  if (int rc = avcodec_open2(s->codec, codec, nullptr); rc < 0)
    return tl::unexpected(EngineError::decoder("decoder.codec_unavailable|" + av_text(rc)));

  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  s->format = EngineFormat{static_cast<std::uint32_t>(par->sample_rate), sf, channels == 2};
  s->track = track;
  s->time_base = st->time_base;
  s->start_time = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  s->lossy = is_lossy(par->codec_id);
  // A length guessed from the bit rate is no frame count: cutting the track
  // there could lose its end.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
      s->fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const auto frames = static_cast<std::uint64_t>(
        av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate}));
    if (frames > 0) s->total = frames;
  }
  return std::make_unique<ContainerSource>(std::move(s));
}

tl::expected<std::unique_ptr<ContainerSource>, EngineError> ContainerSource::apply_window(
    std::unique_ptr<ContainerSource> source, std::optional<std::int64_t> start_ms, std::optional<std::int64_t> end_ms) {
  auto w = window_for(start_ms, end_ms, source->s_->format.rate, source->s_->total);
  if (!w) return tl::unexpected(w.error());
  source->s_->window = *w;
  if (*w && (*w)->start > 0) source->s_->pending_seek = (*w)->start;
  return source;
}

format::EngineFormat ContainerSource::format() const { return s_->format; }

std::optional<std::uint64_t> ContainerSource::length_frames() const {
  if (s_->window) return s_->window->end - s_->window->start;
  return s_->total;
}

tl::expected<void, EngineError> ContainerSource::seek(std::uint64_t frame) {
  s_->pending_seek = s_->window ? s_->window->start + frame : frame;
  return {};
}

NextBlock ContainerSource::next_block() {
  State& s = *s_;
  if (s.pending_seek) {
    const std::uint64_t target = *s.pending_seek;
    s.pending_seek.reset();
    // A lossy codec may aim before the first sample: the priming frames are
    // what it needs to decode the first ones right.
    const auto t = static_cast<std::int64_t>(std::min<std::uint64_t>(target, INT64_MAX / 4));
    const std::int64_t aim = s.lossy ? t - static_cast<std::int64_t>(kLossyPreroll) : t;
    int rc = av_seek_frame(s.fmt, s.track, s.ts_of(aim), AVSEEK_FLAG_BACKWARD);
    // Demuxers without frames before the first sample refuse such a target.
    if (rc < 0 && aim < 0) rc = av_seek_frame(s.fmt, s.track, s.ts_of(0), AVSEEK_FLAG_BACKWARD);
    if (rc < 0) return tl::unexpected(EngineError::decoder("decoder.seek_failed|" + av_text(rc)));
    avcodec_flush_buffers(s.codec);
    s.draining = false;
    s.position = target;
    s.skip = 0;
    s.lead = 0;
    s.seek_target = target;
    s.ended = false;
  }
  const int channels = static_cast<int>(s.format.channels());
  while (!s.ended) {
    if (const auto end = s.end(); end && s.position >= *end) {
      s.ended = true;
      break;
    }
    if (!s.draining) {
      const int rc = av_read_frame(s.fmt, s.packet);
      if (s.media->error != 0) {
        // The stream failed under the demuxer, which may report that as the
        // end or hand over a cut packet: neither is the end of the track.
        const int failure = s.media->error;
        s.media->error = 0;
        s.io->error = 0;
        s.io->eof_reached = 0;
        av_packet_unref(s.packet);
        return tl::unexpected(EngineError::decoder("decoder.read_failed|" + av_text(failure)));
      }
      if (rc == AVERROR_EOF) {
        // Flush the decoder: codecs with delay still hold the last frames.
        avcodec_send_packet(s.codec, nullptr);
      } else if (rc < 0) {
        return tl::unexpected(EngineError::decoder("decoder.read_failed|" + av_text(rc)));
      } else {
        if (s.packet->stream_index != s.track) {
          av_packet_unref(s.packet);
          continue;
        }
        const int sent = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
          return tl::unexpected(EngineError::decoder("decoder.decode_failed|" + av_text(sent)));
      }
      s.draining = true;
    }
    const int got = avcodec_receive_frame(s.codec, s.frame);
    if (got == AVERROR(EAGAIN)) {
      s.draining = false;
      continue;
    }
    if (got == AVERROR_EOF) {
      s.ended = true;
      break;
    }
    if (got < 0) {
      s.draining = false;
      return tl::unexpected(EngineError::decoder("decoder.decode_failed|" + av_text(got)));
    }
    if (s.frame->nb_samples <= 0) {
      av_frame_unref(s.frame);
      continue;
    }
    if (s.seek_target) {
      const std::int64_t ts = s.frame->best_effort_timestamp;
      const std::int64_t reached = ts == AV_NOPTS_VALUE ? static_cast<std::int64_t>(*s.seek_target) : s.frames_of(ts);
      s.lead = reached < 0 ? static_cast<std::uint64_t>(-reached) : 0;
      s.position = reached < 0 ? 0 : static_cast<std::uint64_t>(reached);
      s.skip = *s.seek_target > s.position ? *s.seek_target - s.position : 0;
      s.seek_target.reset();
    }
    SampleBuffer pcm;
    convert_frame(s.frame, channels, s.format.sample_format, pcm);
    av_frame_unref(s.frame);
    std::uint64_t frames = pcm.size() / static_cast<std::uint64_t>(channels);
    if (s.lead > 0) {
      const std::uint64_t drop = std::min(frames, s.lead);
      pcm.erase_front(drop * static_cast<std::uint64_t>(channels));
      s.lead -= drop;
      frames -= drop;
      if (frames == 0) continue;
    }
    if (s.skip > 0) {
      const std::uint64_t drop = std::min(frames, s.skip);
      pcm.erase_front(drop * static_cast<std::uint64_t>(channels));
      s.skip -= drop;
      s.position += drop;
      frames -= drop;
      if (frames == 0) continue;
    }
    if (const auto end = s.end()) {
      const std::uint64_t remaining = *end > s.position ? *end - s.position : 0;
      if (frames > remaining) {
        pcm = pcm.take_frames(remaining, static_cast<std::uint64_t>(channels));
        frames = remaining;
      }
    }
    if (frames == 0) continue;
    s.position += frames;
    return std::optional<Block>(Block::of(std::move(pcm)));
  }
  return std::optional<Block>{};
}

}  // namespace audio_engine::decode

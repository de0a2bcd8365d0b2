/*
 * Opens a DSF or DSDIFF byte stream as an audio source that yields blocks of DSD bytes, one plane
 * per channel. Opening wraps the stream in a random-access adapter, lets the dsd library parse the
 * header through it, checks channel count and payload, then hands adapter and header to the
 * source. Each block request becomes a planar read at the current position through that same
 * adapter. Positions, lengths and block sizes count bytes per channel, so one frame here is eight
 * DSD samples of each channel.
 */
#include "audio_engine/decode/dsd_file_source.hpp"

#include "dsd/open.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace audio_engine::decode {

namespace {

using format::Block;
using format::DsdData;
using format::EngineFormat;

// Counted per channel, so a stereo block carries up to 65536 payload bytes.
constexpr std::uint64_t kMaxBlockFrames = 32768;

// The DSD readers' positioned reads over the engine's stream.
class StreamAccess final : public dsd::RandomAccess {
 public:
  explicit StreamAccess(std::unique_ptr<ByteStream> s) : stream_(std::move(s)) {}

  tl::expected<std::uint64_t, std::string> size() const override {
    auto n = stream_->length();
    if (!n) return tl::unexpected(n.error().payload());
    return *n;
  }
  // The flag in ReadFailure tells a short read (true) from a failing stream (false).
  tl::expected<void, dsd::ReadFailure> read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const override {
    auto got = read_some(pos, out);
    if (!got) return tl::unexpected(dsd::ReadFailure{false, got.error()});
    if (*got < out.size()) return tl::unexpected(dsd::ReadFailure{true, "unexpected end of file"});
    return {};
  }
  tl::expected<std::size_t, std::string> read_some(std::uint64_t pos, std::span<std::uint8_t> out) const override {
    // The stream seeks by signed offset, so a larger position cannot be expressed. It counts as
    // lying past the end and reads zero bytes, which read_exact turns into an end-of-file failure.
    if (pos > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    if (auto at = stream_->seek(static_cast<std::int64_t>(pos), ByteStream::Whence::Start); !at)
      return tl::unexpected(at.error().payload());
    auto got = stream_->read_up_to(out);
    if (!got) return tl::unexpected(got.error().payload());
    return *got;
  }

 private:
  std::unique_ptr<ByteStream> stream_;
};

// Picks between the two error codes of open: true gives decoder.dsf_header, false
// decoder.dsf_parse. The order of the tests matters, because e.dff() is dereferenced unchecked and
// relies on the earlier returns having dealt with the other two cases.
bool is_header_failure(const dsd::DsdOpenError& e) {
  if (e.is_neither()) return true;
  if (const auto* f = e.dsf()) {
    using K = dsd::DsfError::Kind;
    return f->kind == K::ShortHeader || f->kind == K::DataBeyondFile || f->kind == K::Io;
  }
  using K = dsd::DffError::Kind;
  const auto k = e.dff()->kind;
  return k == K::NotDsdiff || k == K::DataBeyondFile || k == K::Io;
}

class Source final : public AudioSource {
 public:
  Source(std::unique_ptr<StreamAccess> access, dsd::DsdHeader header, EngineFormat fmt, std::uint64_t length,
         std::uint8_t bit_order)
      : access_(std::move(access)), header_(std::move(header)), format_(fmt), length_(length), bit_order_(bit_order) {}

  EngineFormat format() const override { return format_; }
  std::optional<std::uint64_t> length_frames() const override { return length_; }
  // Only records the request, so it cannot fail and the last of several seeks wins. The next
  // next_block call applies it and clamps it to the length, which makes a seek past the end read
  // as end of stream.
  tl::expected<void, EngineError> seek(std::uint64_t frame) override {
    pending_ = frame;
    return {};
  }

  NextBlock next_block() override {
    if (pending_) {
      position_ = std::min(*pending_, length_);
      pending_.reset();
    }
    if (position_ >= length_) return std::optional<Block>{};
    // With a length of 100000 and a position of 98304, the last block is 1696 bytes per channel.
    const std::uint64_t n = std::min(length_ - position_, kMaxBlockFrames);
    auto planes = std::visit(
        [&](const auto& info) -> tl::expected<std::vector<std::vector<std::uint8_t>>, std::string> {
          if constexpr (std::is_same_v<std::decay_t<decltype(info)>, dsd::DsfInfo>) {
            auto r = dsd::dsf::read_planes(info, *access_, position_, n);
            if (!r) return tl::unexpected(r.error().message());
            return std::move(*r);
          } else {
            auto r = dsd::dff::read_planes(info, *access_, position_, n);
            if (!r) return tl::unexpected(r.error().message());
            return std::move(*r);
          }
        },
        header_);
    if (!planes) return tl::unexpected(EngineError::decoder("decoder.dsf_payload|" + planes.error()));
    // Advanced only after a successful read, so a call after a failure asks for the same range
    // again.
    position_ += n;
    DsdData d;
    d.planes = std::move(*planes);
    d.bit_order = bit_order_;
    return std::optional<Block>(Block::of(std::move(d)));
  }

 private:
  std::unique_ptr<StreamAccess> access_;
  dsd::DsdHeader header_;
  EngineFormat format_;
  std::uint64_t length_;
  std::uint8_t bit_order_;
  std::optional<std::uint64_t> pending_;
  std::uint64_t position_ = 0;
};

}  // namespace

tl::expected<std::unique_ptr<AudioSource>, EngineError> DsdFileSource::open(std::unique_ptr<ByteStream> stream) {
  auto access = std::make_unique<StreamAccess>(std::move(stream));
  auto header = dsd::open_stream(*access);
  if (!header) {
    const char* code = is_header_failure(header.error()) ? "decoder.dsf_header" : "decoder.dsf_parse";
    return tl::unexpected(EngineError::decoder(fmt::format("{}|{}", code, header.error().message())));
  }
  std::uint32_t channels = 0, rate = 0;
  std::uint64_t payload = 0;
  // 1 means most significant bit first. The DSDIFF branch leaves this value alone; only a DSF
  // header can change it to 0.
  std::uint8_t bit_order = 1;
  if (const auto* dsf = std::get_if<dsd::DsfInfo>(&*header)) {
    channels = dsf->channels;
    rate = dsf->sample_rate;
    payload = dsf->audio_bytes;
    bit_order = dsf->msb_first ? 1 : 0;
  } else {
    const auto& dff = std::get<dsd::DffInfo>(*header);
    channels = dff.channels;
    rate = dff.sample_rate;
    payload = dff.data_len;
  }
  if (channels != 1 && channels != 2)
    return tl::unexpected(EngineError::format_not_supported(fmt::format("decoder.dsd_channels|{}", channels)));
  // Keeps the length at one frame or more: a single payload byte in stereo would otherwise divide
  // down to zero. The channel check above must come first, since it also rules out dividing by
  // zero below.
  if (payload < channels) return tl::unexpected(EngineError::decoder("decoder.dsf_empty_payload"));
  const EngineFormat fmt{rate, format::SampleFormat::Dsd, channels == 2};
  return std::unique_ptr<AudioSource>(
      new Source(std::move(access), std::move(*header), fmt, payload / channels, bit_order));
}

}  // namespace audio_engine::decode

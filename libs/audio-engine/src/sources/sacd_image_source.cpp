/*
 * Plays one stretch of frames from the plain stereo area of an SACD image as two planes of one-bit
 * audio. open() reads the catalogue, checks the asked range against the area and hands the stream
 * to a Source. From then on each next_block() reads one frame of the image, splits it by channel
 * and moves the position on. A seek is only noted, and the following next_block() carries it out.
 * The ImageFile reads through a reference to the stream, so the stream has to outlive it.
 */
#include "audio_engine/sources/sacd_image.hpp"

#include "sacd/frames.hpp"
#include "sacd/toc.hpp"

#include <algorithm>
#include <array>

namespace audio_engine::sacd_image {

using format::Block;
using format::DsdData;
using format::EngineFormat;

namespace {

EngineError image_error(const sacd::SacdReadError& e) { return EngineError::coded("decoder.sacd_image", e.message()); }

// The image behind the catalogue reader and the frame reader: positioned
// reads become a seek and an exact read of the stream.
sacd::ImageFile image_of(ByteStream& stream) {
  return sacd::ImageFile::from_reader(
      [&stream](std::uint64_t pos,
                std::span<std::uint8_t> out) -> tl::expected<sacd::ImageFile::Read, sacd::SacdReadError> {
        using K = sacd::SacdReadError::Kind;
        if (auto at = stream.seek(static_cast<std::int64_t>(pos), ByteStream::Whence::Start); !at)
          return tl::unexpected(sacd::SacdReadError::with_text(K::Io, at.error().text()));
        auto got = stream.read_up_to(out);
        if (!got) return tl::unexpected(sacd::SacdReadError::with_text(K::Io, got.error().text()));
        // A short read is reported as the end of the file, not as an error, so a cut-off image
        // differs from a failing stream.
        return *got == out.size() ? sacd::ImageFile::Read::Done : sacd::ImageFile::Read::EndOfFile;
      });
}

class Source final : public AudioSource {
 public:
  Source(std::unique_ptr<ByteStream> stream, const sacd::SacdArea& area, std::uint64_t start, std::uint64_t count)
      : stream_(std::move(stream)),
        image_(image_of(*stream_)),
        format_{area.sample_rate, format::SampleFormat::Dsd, true},
        stride_(area.sector_size),
        offset_(area.sector_offset),
        area_start_(area.track_area_start),
        layout_(sacd::frames::layout_code(area.frame_format)),
        start_(start),
        count_(count) {}

  EngineFormat format() const override { return format_; }
  // Positions and lengths count kFrameBytes for each image frame, and seek() takes the same unit.
  std::optional<std::uint64_t> length_frames() const override { return count_ * SacdImageSource::kFrameBytes; }

  NextBlock next_block() override {
    const std::uint64_t length = count_ * SacdImageSource::kFrameBytes;
    if (pending_) {
      // Frames can be read only whole, so the target is rounded down to a frame start: a seek to
      // one and a half frames lands on the start of the second. A target past the end is clamped
      // to the length and yields the end of the source below.
      position_ = std::min(*pending_, length) / SacdImageSource::kFrameBytes * SacdImageSource::kFrameBytes;
      pending_.reset();
    }
    if (position_ >= length) return std::optional<Block>{};
    frame_.fill(0);
    // The image frame is start_ plus the whole frames already played. When the read fails,
    // position_ stays, so the next call tries the same frame again.
    auto read = sacd::frames::read_frame(image_, stride_, offset_, area_start_, layout_,
                                         start_ + position_ / SacdImageSource::kFrameBytes, frame_);
    if (!read) return tl::unexpected(image_error(read.error()));
    std::array<std::vector<std::uint8_t>, 2> planes;
    sacd::frames::deinterleave_frame(frame_, planes);
    position_ += SacdImageSource::kFrameBytes;
    DsdData d;
    d.planes = {std::move(planes[0]), std::move(planes[1])};
    // Order 1 means the first bit in time is the highest of its byte, as Transport reads this
    // field.
    d.bit_order = 1;
    return std::optional<Block>{Block::of(std::move(d))};
  }

  tl::expected<void, EngineError> seek(std::uint64_t frame) override {
    pending_ = frame;
    return {};
  }

 private:
  // Declared ahead of image_, which is built from *stream_ and refers to it; members are
  // initialised in this order and destroyed in reverse.
  std::unique_ptr<ByteStream> stream_;
  sacd::ImageFile image_;
  EngineFormat format_;
  std::uint64_t stride_;
  std::uint16_t offset_;
  std::uint32_t area_start_;
  std::uint8_t layout_;
  std::uint64_t start_, count_;
  std::uint64_t position_ = 0;
  std::optional<std::uint64_t> pending_;
  std::array<std::uint8_t, sacd::frames::kFrameBytes> frame_{};
};

}  // namespace

tl::expected<std::unique_ptr<AudioSource>, EngineError> SacdImageSource::open(std::unique_ptr<ByteStream> stream,
                                                                              std::uint64_t start_frame,
                                                                              std::uint64_t frames) {
  using K = sacd::SacdReadError::Kind;
  sacd::SacdArea area;
  {
    // This reader serves the catalogue alone and ends with the block, before the stream moves into
    // the Source, which builds its own.
    const auto image = image_of(*stream);
    auto toc = sacd::toc::read_toc(image);
    // The catalogue reader keeps only plain stereo areas and refuses an
    // image without one.
    if (!toc && toc.error().kind == K::Unsupported)
      return tl::unexpected(
          image_error(sacd::SacdReadError::with_text(K::Unsupported, "в образе нет неразжатой стерео-области")));
    if (!toc) return tl::unexpected(image_error(toc.error()));
    const auto* plain = toc->plain_stereo_area();
    if (!plain)
      return tl::unexpected(
          image_error(sacd::SacdReadError::with_text(K::Unsupported, "в образе нет неразжатой стерео-области")));
    // The range must match what the catalogue holds, so a bad request fails here and not in the
    // middle of playback.
    if (!plain->has_track(start_frame, frames))
      return tl::unexpected(image_error(sacd::SacdReadError::of(K::OutsideCatalogue, start_frame, frames)));
    area = *plain;
  }
  return std::unique_ptr<AudioSource>(new Source(std::move(stream), area, start_frame, frames));
}

}  // namespace audio_engine::sacd_image

#pragma once

// What the three conversion stages share: the stage owns its inner output,
// converts what the transport writes, keeps converted output the inner
// output has not taken yet as pending, and flushes it after every write.

#include "audio_engine/convert/sinc.hpp"
#include "audio_engine/output/backend.hpp"

#include <cstdint>
#include <memory>

namespace audio_engine::convert {

using BackendPtr = std::unique_ptr<output::OutputBackend>;

// What every stage forwards to the output it owns. Dropping the stage
// closes the inner output.
class Stage : public output::OutputBackend {
 public:
  // The format the transport writes.
  format::EngineFormat format() const override { return source_; }
  format::EngineFormat output_format() const override { return inner_->output_format(); }
  output::OutputPath path() const override { return inner_->path(); }
  std::optional<std::string> device_name() const override { return inner_->device_name(); }
  bool resamples() const override { return true; }
  output::OutputStats stats() const override { return inner_->stats(); }

  output::OutputBackend& inner() noexcept { return *inner_; }

 protected:
  Stage(format::EngineFormat source, BackendPtr inner, UpsampleFilter preset) noexcept
      : source_(source), inner_(std::move(inner)), preset_(preset) {}

  format::EngineFormat source_;
  BackendPtr inner_;
  UpsampleFilter preset_;
};

// Saturating arithmetic of the frame accounting.
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) noexcept;
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept;
// a x b / c with a 128-bit product, saturating; c must not be 0.
std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept;

// Writes pending DSD bytes to inner while it has room: the untaken tail of
// every plane stays pending. Bytes handed to a failing write are gone.
tl::expected<void, EngineError> flush_dsd_pending(format::DsdData& pending, format::Block& scratch,
                                                  output::OutputBackend& inner, std::uint8_t empty_bit_order);
// Appends out to pending ("stage.bit_order_differs" when both hold bytes of
// another bit order or plane count, whose out bytes are dropped); out is left
// empty either way.
tl::expected<void, EngineError> add_dsd_output(format::DsdData& pending, format::DsdData& out);

// "stage.channel_count_differs|{output} / {source}" unless both carry as many
// channels: every stage converts rates only.
tl::expected<void, EngineError> same_channels(format::EngineFormat source, format::EngineFormat out);

}  // namespace audio_engine::convert

#include "audio_engine/dsp/dsd_rates.hpp"

namespace audio_engine::convert {

// One channel's modulator with its unfinished byte.
struct BitPacker {
  dsp::DsdNoiseShaper shaper;
  std::uint8_t carry = 0;
  unsigned carry_bits = 0;

  // Feeds each of n samples (stride apart) hold times to the shaper and packs
  // the bits into out: the first bit into bit 7 (msb_first) or bit 0.
  void shape(const float* x, std::size_t stride, std::size_t n, unsigned hold, bool msb_first,
             std::vector<std::uint8_t>& out) noexcept;
  // shape for the two channels interleaved in x, into out_a and out_b.
  static void shape_pair(BitPacker& a, BitPacker& b, const float* x, std::size_t n, unsigned hold, bool msb_first,
                         std::vector<std::uint8_t>& out_a, std::vector<std::uint8_t>& out_b) noexcept;
  // Completes an unfinished byte with 0 bits.
  void pad(bool msb_first, std::vector<std::uint8_t>& out) noexcept;
  void reset() noexcept {
    shaper.reset();
    carry = 0;
    carry_bits = 0;
  }
};

// Converts one chunk (SincConverter::process) and shapes its output with
// the packers (one per channel) into the planes: the bits of process followed
// by BitPacker::shape_pair (shape for one channel), the shaping run inside
// the converter's loops where they allow it. A failed conversion shapes
// nothing.
tl::expected<std::size_t, std::string> convert_and_shape(SincConverter& converter, std::span<const float> in,
                                                         std::size_t valid, std::span<float> out,
                                                         std::span<BitPacker> packers, unsigned hold, bool msb_first,
                                                         std::span<std::vector<std::uint8_t>> planes);

}  // namespace audio_engine::convert

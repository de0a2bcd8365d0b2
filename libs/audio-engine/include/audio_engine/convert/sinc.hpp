#pragma once

// The windowed-sinc sample-rate converter that the conversion stages drive: a
// fixed ratio, fixed input chunks, a polyphase table under a Blackman-Harris
// squared window, and the five filter presets.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audio_engine::convert {

namespace kernels {
struct PairShaping;
}

// The protocol's filter index, 0 to 4.
enum class UpsampleFilter : std::uint8_t { Soft = 0, Transparent = 1, Long = 2, Heavy = 3, Extreme = 4 };

// "soft", "transparent", "long", "heavy", "extreme".
std::string_view filter_name(UpsampleFilter f) noexcept;

enum class Interpolation : std::uint8_t { Nearest, Linear, Cubic };

struct SincParams {
  std::uint32_t sinc_length = 256;   // taps, counted at the lower of the two rates
  std::uint32_t oversampling = 512;  // table points per sample of the lower rate
  Interpolation interpolation = Interpolation::Cubic;
  // Passband edge as a fraction of the lower rate's Nyquist frequency; absent:
  // chosen so that the window's main lobe ends at that Nyquist frequency.
  std::optional<double> cutoff;
};

SincParams preset_params(UpsampleFilter f) noexcept;

// The inner loops in use: "avx512", "avx2" or "portable". The first two
// give the same bits; the portable loops sum in another order.
std::string_view kernel_set() noexcept;

// Storage on 64-byte lines: rows of a multiple of 16 floats then start on a
// line, and a 512-bit load of a row never spans two.
template <class T>
struct LineAligned {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  LineAligned() = default;
  template <class U>
  LineAligned(const LineAligned<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  // The unsized form: clang offers sized deallocation only when asked to.
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlign); }
  friend bool operator==(const LineAligned&, const LineAligned&) noexcept { return true; }
};
using AlignedFloats = std::vector<float, LineAligned<float>>;

class SincConverter {
 public:
  // ratio = output rate / input rate, fixed for the converter's life; chunk
  // is the number of input frames of every call; channels 1 or 2. Refuses
  // (with a printable reason) ratios that are not positive and finite or
  // that no fraction of moderate terms matches, a zero chunk, other channel
  // counts and parameters out of range.
  static tl::expected<SincConverter, std::string> create(double ratio, const SincParams& params, std::size_t chunk,
                                                         unsigned channels);

  SincConverter(SincConverter&&) noexcept = default;
  SincConverter& operator=(SincConverter&&) noexcept = default;
  SincConverter(const SincConverter&) = delete;
  SincConverter& operator=(const SincConverter&) = delete;

  // Converts one chunk: `in` holds exactly chunk() interleaved frames, of
  // which the first `valid` are signal. A chunk with valid < chunk() is the
  // last one: the converter emits the filter's decay after it and starts
  // afresh. Returns the output frames written to the front of `out`, which
  // must hold max_output_frames() frames. Wrong sizes fail with a reason and
  // change nothing. Never allocates.
  tl::expected<std::size_t, std::string> process(std::span<const float> in, std::size_t valid, std::span<float> out);
  // process, then the shapers of `shaping` over what it wrote to out (whose
  // frames are the same), in their order. The shaping runs in the gaps of the
  // multiply-adds where the loops allow it. Only where
  // kernels::pair_shaping() holds, for the shaping's channel count.
  tl::expected<std::size_t, std::string> process(std::span<const float> in, std::size_t valid, std::span<float> out,
                                                 kernels::PairShaping& shaping);

  // Back to the state of a new converter.
  void reset() noexcept;

  std::size_t chunk() const noexcept { return chunk_; }
  unsigned channels() const noexcept { return channels_; }
  std::size_t max_output_frames() const noexcept { return max_out_; }
  std::uint32_t sinc_length() const noexcept { return params_.sinc_length; }
  double ratio() const noexcept { return static_cast<double>(up_) / static_cast<double>(down_); }
  // Taps of every output sample, at the input rate.
  std::size_t taps() const noexcept { return taps_; }
  // True when every output phase has its own row of the table.
  bool exact_phases() const noexcept { return exact_; }
  // True when the rows of every output phase are ready, interpolated once
  // at set-up where the table's grid is coarser than the ratio's.
  bool rows_per_phase() const noexcept { return per_phase_; }

 private:
  SincConverter() = default;
  tl::expected<std::size_t, std::string> run(std::span<const float> in, std::size_t valid, std::span<float> out,
                                             kernels::PairShaping* shaping);
  void emit(std::size_t& produced, float* out, kernels::PairShaping* shaping) noexcept;
  void emit_groups(std::size_t& produced, float* out, kernels::PairShaping* shaping) noexcept;
  void emit_rows(std::size_t& produced, float* out) noexcept;
  void emit_each(std::size_t& produced, float* out) noexcept;
  const float* coefficients_for(std::uint64_t frac) noexcept;

  SincParams params_{};
  std::size_t chunk_ = 0;
  unsigned channels_ = 1;
  std::uint64_t up_ = 1, down_ = 1;  // ratio = up_ / down_, reduced
  std::size_t taps_ = 0;             // padded to a multiple of 16; the padding is zero
  std::size_t grid_ = 0;             // table rows per input sample
  bool exact_ = false;
  std::size_t max_out_ = 0;
  // Rows of taps_ coefficients. Exact: grid_ rows, row p for phase p / grid_.
  // Interpolated: grid_ + 3 rows, row p + 1 for phase p / grid_ (p = -1 ... grid_ + 1).
  AlignedFloats table_;
  AlignedFloats scratch_;  // one interpolated row
  // The rows in tap-major order (tap j, then phase), for integer ratios whose
  // outputs of one input position are computed together.
  AlignedFloats tap_major_;
  bool per_phase_ = false;
  AlignedFloats hist_[2];   // per channel: history, then the chunk
  std::size_t fill_ = 0;    // samples held per channel
  std::size_t pos_ = 0;     // first tap of the next output
  std::uint64_t frac_ = 0;  // its phase, in units of 1 / up_
};

}  // namespace audio_engine::convert

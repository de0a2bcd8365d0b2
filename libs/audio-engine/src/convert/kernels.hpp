#pragma once

// The converter's inner loops. n is a multiple of 16 and the pointers need no
// alignment. The AVX2 versions, and the 512-bit ones that give their bits,
// are chosen at run time where the processor has them; the portable ones are
// written for the compiler's vectoriser.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace audio_engine::convert::kernels {

float dot1(const float* c, const float* x, std::size_t n) noexcept;
// out[i * out_next] = dot1(c, x + i * next) for i < 4.
void dot1_four(const float* c, const float* x, std::size_t next, std::size_t n, float* out,
               std::size_t out_next) noexcept;
void dot2(const float* c, const float* x0, const float* x1, std::size_t n, float& s0, float& s1) noexcept;
// Two outputs of two channels: out = {ca.x0a, ca.x1a, cb.x0b, cb.x1b}.
void dot2x2(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b, const float* x1b,
            std::size_t n, float* out) noexcept;
// dot2x2 twice, the second time over windows `next` samples further on.
void dot2x2_twice(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b,
                  const float* x1b, std::size_t next, std::size_t n, float* out, float* out_next) noexcept;
// For each phase p < up (a multiple of 8): out[p * stride] = sum over taps j
// of c[j * up + p] * x[j].
void phases(const float* c, const float* x, std::size_t taps, std::size_t up, float* out, std::size_t stride) noexcept;
// phases for two channels, interleaved into out.
void phases2(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up, float* out) noexcept;
// phases2 for `positions` consecutive input positions (x0 + pos, x1 + pos),
// each position's 2 * up outputs after the previous one's; every output the
// same to the bit as phases2's.
void phases2_run(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                 std::size_t positions, float* out) noexcept;
// phases for `positions` consecutive positions (x + pos), each position's up
// outputs after the previous one's; every output the same to the bit as
// phases'.
void phases_run(const float* c, const float* x, std::size_t taps, std::size_t up, std::size_t positions,
                float* out) noexcept;
// out = a + mu (b - a)
void lerp_rows(const float* a, const float* b, float mu, float* out, std::size_t n) noexcept;
// Catmull-Rom through p0..p3, between p1 (mu 0) and p2 (mu 1).
void cubic_rows(const float* p0, const float* p1, const float* p2, const float* p3, float mu, float* out,
                std::size_t n) noexcept;

// The reductions of both sets of vector loops, one copy so that their sums
// agree to the bit.
__attribute__((target("avx2,fma"))) inline float hsum(__m256 v) noexcept {
  const __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  __m128 s = _mm_add_ps(lo, hi);
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
  return _mm_cvtss_f32(s);
}

// The four sums {a0 + a2, a1 + a3, b0 + b2, b1 + b3} in one reduction.
__attribute__((target("avx2,fma"))) inline void store_sums4(__m256 a0, __m256 a1, __m256 a2, __m256 a3, __m256 b0,
                                                            __m256 b1, __m256 b2, __m256 b3, float* out) noexcept {
  const __m256 s01 = _mm256_hadd_ps(_mm256_add_ps(a0, a2), _mm256_add_ps(a1, a3));
  const __m256 s23 = _mm256_hadd_ps(_mm256_add_ps(b0, b2), _mm256_add_ps(b1, b3));
  const __m256 s = _mm256_hadd_ps(s01, s23);
  _mm_storeu_ps(out, _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1)));
}

// Both channels' noise shapers (or one channel's) as the 512-bit loops run
// them: the two states in lanes 0 and 1 of one register, one chain of
// dependent operations for both where each had its own, and the bits packed
// a byte per channel every eight steps where each bit took a shift, a count
// and a branch. The steps are those of the shaper, in its order of
// operations, so the bits are its bits.
struct PairShaping {
  alignas(16) float older[4] = {}, newer[4] = {};  // lanes 0 and 1: the channels
  // Steps not yet packed, four bits each (the lanes' signs: each an inverted
  // output bit), the earliest highest; 0 to 7 of them between calls.
  std::uint64_t acc = 0;
  unsigned pending = 0;
  unsigned hold = 1;      // 1, 2, 4 or 8
  unsigned channels = 2;  // 1 or 2: interleaved input frames of this many samples
  // Eight sign bits, the earliest highest, to the output byte: inverted, and
  // reversed where the first bit goes into bit 0.
  const std::uint8_t* to_byte = nullptr;
  std::uint8_t* dst[2] = {};  // the next byte of each channel
};
// Whether shape and phases2_run_shaped run here: the 512-bit loops in use
// and the bit-field instructions present.
bool pair_shaping() noexcept;
// Feeds `frames` frames of x (s.channels samples each) to the shapers, each
// sample s.hold times, and packs the whole bytes.
void shape(PairShaping& s, const float* x, std::size_t frames) noexcept;
// phases2_run, then shape over its outputs, the shaping of one block of
// positions run in the gaps of the next one's multiply-adds. Needs
// pair_shaping() and s.channels == 2.
void phases2_run_shaped(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                        std::size_t positions, float* out, PairShaping& s) noexcept;

// The sets of loops, narrowest first. Avx512 gives the same bits as Avx2;
// Portable sums in another order.
enum class Set : unsigned char { Portable, Avx2, Avx512 };
// The widest this processor runs, chosen at start.
Set widest() noexcept;
Set in_use() noexcept;
// Narrows the loops in use (never past widest()), for comparing the sets in
// one process. Not to be called while a converter runs on another thread.
void use(Set s) noexcept;

// The 512-bit loops, the same to the bit as the AVX2 ones; called only where
// the processor has them.
namespace avx512 {
float dot1(const float* c, const float* x, std::size_t n) noexcept;
void dot1_four(const float* c, const float* x, std::size_t next, std::size_t n, float* out,
               std::size_t out_next) noexcept;
void dot2(const float* c, const float* x0, const float* x1, std::size_t n, float& s0, float& s1) noexcept;
void dot2x2(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b, const float* x1b,
            std::size_t n, float* out) noexcept;
void dot2x2_same(const float* ca, const float* cb, const float* x0, const float* x1, std::size_t n,
                 float* out) noexcept;
void dot2x2_twice(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b,
                  const float* x1b, std::size_t next, std::size_t n, float* out, float* out_next) noexcept;
// Phases c[j * up + p] for p < 8 at sixteen positions of two inputs, each
// sum in `chains` (1 or 4) chains over the taps as the AVX2 loops have them.
void phases_by_position(const float* c, const float* xa, const float* xb, std::size_t taps, std::size_t up,
                        std::size_t chains, float* out, std::size_t in_stride, std::size_t pos_stride,
                        std::size_t phase_stride) noexcept;
void shape(PairShaping& s, const float* x, std::size_t frames) noexcept;
// phases2_run's 512-bit part for whole runs of sixteen positions, each run's
// outputs shaped while the next run is summed; returns the positions done.
// The last run's outputs are left to shape.
std::size_t phases2_run_shaped(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                               std::size_t positions, float* out, PairShaping& s) noexcept;
}  // namespace avx512

}  // namespace audio_engine::convert::kernels

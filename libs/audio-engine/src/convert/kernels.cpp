/*
 * Holds the inner loops of the sample rate converter: dot products of a filter row with one or two
 * channels, sums for many phases of a coefficient table at once, and blends of neighbouring rows.
 * The public functions at the end choose between portable, AVX2 and 512-bit loops by two flags,
 * set from the processor at start-up and lowered or restored by use(). The loops have no tails, so
 * lengths and phase counts must be multiples of their block sizes. The run variants keep the
 * summing order of the single-position functions they stand for, because a different order would
 * round differently.
 */
#include "kernels.hpp"

#include <immintrin.h>

#include <algorithm>

namespace audio_engine::convert::kernels {

namespace {

// Eight partial sums break the dependency chain of one accumulator and let
// the compiler keep them in one vector register.
float dot1_portable(const float* c, const float* x, std::size_t n) noexcept {
  float acc[8] = {};
  // Works in whole blocks of eight, so n has to be a multiple of 8; with n = 12 the second block
  // would read up to index 15.
  for (std::size_t i = 0; i < n; i += 8)
    for (std::size_t k = 0; k < 8; ++k) acc[k] += c[i + k] * x[i + k];
  // Float addition depends on its order, so this pairing is part of the result; dot2_portable uses
  // the same one for both of its channels.
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// One row against two channels in a single pass, so the coefficients are read once for both.
void dot2_portable(const float* c, const float* x0, const float* x1, std::size_t n, float& s0, float& s1) noexcept {
  float a[8] = {}, b[8] = {};
  for (std::size_t i = 0; i < n; i += 8)
    for (std::size_t k = 0; k < 8; ++k) {
      a[k] += c[i + k] * x0[i + k];
      b[k] += c[i + k] * x1[i + k];
    }
  s0 = ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
  s1 = ((b[0] + b[4]) + (b[1] + b[5])) + ((b[2] + b[6]) + (b[3] + b[7]));
}

__attribute__((target("avx2,fma"))) float dot1_avx2(const float* c, const float* x, std::size_t n) noexcept {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  // Two vectors a turn, so n must be a multiple of 16 here, where the portable loop is content
  // with 8.
  for (std::size_t i = 0; i < n; i += 16) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(c + i), _mm256_loadu_ps(x + i), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(c + i + 8), _mm256_loadu_ps(x + i + 8), a1);
  }
  return hsum(_mm256_add_ps(a0, a1));
}

__attribute__((target("avx2,fma"))) void dot2_avx2(const float* c, const float* x0, const float* x1, std::size_t n,
                                                   float& s0, float& s1) noexcept {
  // Two accumulators per channel: a for x0 and b for x1, with the suffix giving the first or
  // second eight of each sixteen.
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
  for (std::size_t i = 0; i < n; i += 16) {
    const __m256 c0 = _mm256_loadu_ps(c + i), c1 = _mm256_loadu_ps(c + i + 8);
    a0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(x0 + i), a0);
    a1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(x0 + i + 8), a1);
    b0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(x1 + i), b0);
    b1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(x1 + i + 8), b1);
  }
  s0 = hsum(_mm256_add_ps(a0, a1));
  s1 = hsum(_mm256_add_ps(b0, b1));
}

__attribute__((target("avx2,fma"))) void dot2x2_avx2(const float* ca, const float* cb, const float* x0a,
                                                     const float* x1a, const float* x0b, const float* x1b,
                                                     std::size_t n, float* out) noexcept {
  // The suffixes mean something else than in dot2_avx2: a0 and a1 are the two channels over the
  // first eight of each sixteen, a2 and a3 the same channels over the second eight. The a group
  // belongs to row ca and the b group to row cb.
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, a2 = a0, a3 = a0, b2 = a0, b3 = a0;
  for (std::size_t i = 0; i < n; i += 16) {
    const __m256 c0 = _mm256_loadu_ps(ca + i), c1 = _mm256_loadu_ps(ca + i + 8);
    const __m256 d0 = _mm256_loadu_ps(cb + i), d1 = _mm256_loadu_ps(cb + i + 8);
    a0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(x0a + i), a0);
    a1 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(x1a + i), a1);
    b0 = _mm256_fmadd_ps(d0, _mm256_loadu_ps(x0b + i), b0);
    b1 = _mm256_fmadd_ps(d0, _mm256_loadu_ps(x1b + i), b1);
    a2 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(x0a + i + 8), a2);
    a3 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(x1a + i + 8), a3);
    b2 = _mm256_fmadd_ps(d1, _mm256_loadu_ps(x0b + i + 8), b2);
    b3 = _mm256_fmadd_ps(d1, _mm256_loadu_ps(x1b + i + 8), b3);
  }
  // The order of the arguments carries the meaning: a0 and a2 are halves of one sum, as are a1 and
  // a3. The results stand in out as row ca for both channels, then row cb for both channels.
  store_sums4(a0, a1, a2, a3, b0, b1, b2, b3, out);
}

// dot2x2 for two outputs over the same input window, as most neighbouring
// outputs of an upsampler are: each input vector is loaded once for both
// rows, eight loads for eight multiply-adds where dot2x2 needs twelve (its
// loop waits on loads). The same sums in the same order as dot2x2.
__attribute__((target("avx2,fma"))) void dot2x2_same_avx2(const float* ca, const float* cb, const float* x0,
                                                          const float* x1, std::size_t n, float* out) noexcept {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, a2 = a0, a3 = a0, b2 = a0, b3 = a0;
  for (std::size_t i = 0; i < n; i += 16) {
    const __m256 c0 = _mm256_loadu_ps(ca + i), c1 = _mm256_loadu_ps(ca + i + 8);
    const __m256 d0 = _mm256_loadu_ps(cb + i), d1 = _mm256_loadu_ps(cb + i + 8);
    // u is the first channel and v the second, loaded once and used with both the c and the d row.
    const __m256 u0 = _mm256_loadu_ps(x0 + i), v0 = _mm256_loadu_ps(x1 + i);
    const __m256 u1 = _mm256_loadu_ps(x0 + i + 8), v1 = _mm256_loadu_ps(x1 + i + 8);
    a0 = _mm256_fmadd_ps(c0, u0, a0);
    a1 = _mm256_fmadd_ps(c0, v0, a1);
    b0 = _mm256_fmadd_ps(d0, u0, b0);
    b1 = _mm256_fmadd_ps(d0, v0, b1);
    a2 = _mm256_fmadd_ps(c1, u1, a2);
    a3 = _mm256_fmadd_ps(c1, v1, a3);
    b2 = _mm256_fmadd_ps(d1, u1, b2);
    b3 = _mm256_fmadd_ps(d1, v1, b3);
  }
  store_sums4(a0, a1, a2, a3, b0, b1, b2, b3, out);
}

// Sums c[j * up + p] * x[j] over the taps for each phase p. The table is stored tap by tap, with
// the up phases of one tap side by side, so one input sample multiplies a whole vector of phases.
void phases_portable(const float* c, const float* x, std::size_t taps, std::size_t up, float* out,
                     std::size_t stride) noexcept {
  // Phases go in blocks of eight, so up must be a multiple of 8; at up = 12 the second block would
  // also write phases 12 to 15.
  for (std::size_t p0 = 0; p0 < up; p0 += 8) {
    float acc[8] = {};
    for (std::size_t j = 0; j < taps; ++j) {
      const float* row = c + j * up + p0;
      for (std::size_t k = 0; k < 8; ++k) acc[k] += row[k] * x[j];
    }
    // A stride of 2 leaves room for the other channel between the outputs.
    for (std::size_t k = 0; k < 8; ++k) out[(p0 + k) * stride] = acc[k];
  }
}

// Sixty-four phases at a time: the rows are read in memory order and eight
// accumulators (written out, to stay in registers) hide the latency of the
// fused multiply-add.
__attribute__((target("avx2,fma"))) void phases64_avx2(const float* c, const float* x, std::size_t taps, std::size_t up,
                                                       float* out, std::size_t stride) noexcept {
  // Needs up to be a multiple of 64; phases_avx2 tests this before it calls.
  for (std::size_t p0 = 0; p0 < up; p0 += 64) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const float* row = c + p0;
    // Stepping by up moves to the same phases of the next tap. Each accumulator is one chain over
    // the taps in order, and phases_run relies on that when it picks its number of chains.
    for (std::size_t j = 0; j < taps; ++j, row += up) {
      const __m256 xj = _mm256_broadcast_ss(x + j);
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row), xj, a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 8), xj, a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 16), xj, a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 24), xj, a3);
      a4 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 32), xj, a4);
      a5 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 40), xj, a5);
      a6 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 48), xj, a6);
      a7 = _mm256_fmadd_ps(_mm256_loadu_ps(row + 56), xj, a7);
    }
    // The outputs may be strided, so the vectors are stored here first and scattered one by one.
    alignas(32) float sum[64];
    _mm256_store_ps(sum, a0);
    _mm256_store_ps(sum + 8, a1);
    _mm256_store_ps(sum + 16, a2);
    _mm256_store_ps(sum + 24, a3);
    _mm256_store_ps(sum + 32, a4);
    _mm256_store_ps(sum + 40, a5);
    _mm256_store_ps(sum + 48, a6);
    _mm256_store_ps(sum + 56, a7);
    for (std::size_t k = 0; k < 64; ++k) out[(p0 + k) * stride] = sum[k];
  }
}

// Both channels in one pass over the table, thirty-two phases at a time:
// each row is read once for the two channels. Written out by hand so that
// the eight accumulators stay in registers.
__attribute__((target("avx2,fma"))) void phases2_avx2(const float* c, const float* x0, const float* x1,
                                                      std::size_t taps, std::size_t up, float* out) noexcept {
  // up must be a multiple of 32, which phases2 tests. Four vectors for each channel make the eight
  // accumulators.
  for (std::size_t p0 = 0; p0 < up; p0 += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    const float* row = c + p0;
    for (std::size_t j = 0; j < taps; ++j, row += up) {
      const __m256 u = _mm256_broadcast_ss(x0 + j), v = _mm256_broadcast_ss(x1 + j);
      const __m256 r0 = _mm256_loadu_ps(row), r1 = _mm256_loadu_ps(row + 8), r2 = _mm256_loadu_ps(row + 16),
                   r3 = _mm256_loadu_ps(row + 24);
      a0 = _mm256_fmadd_ps(r0, u, a0);
      a1 = _mm256_fmadd_ps(r1, u, a1);
      a2 = _mm256_fmadd_ps(r2, u, a2);
      a3 = _mm256_fmadd_ps(r3, u, a3);
      b0 = _mm256_fmadd_ps(r0, v, b0);
      b1 = _mm256_fmadd_ps(r1, v, b1);
      b2 = _mm256_fmadd_ps(r2, v, b2);
      b3 = _mm256_fmadd_ps(r3, v, b3);
    }
    // Interleave the channels: unpack pairs, then put the lanes in order.
    const __m256 a[4] = {a0, a1, a2, a3}, b[4] = {b0, b1, b2, b3};
    for (int k = 0; k < 4; ++k) {
      // The unpacks work within 128-bit lanes: lo holds a0 b0 a1 b1 and a4 b4 a5 b5, hi holds a2
      // b2 a3 b3 and a6 b6 a7 b7.
      const __m256 lo = _mm256_unpacklo_ps(a[k], b[k]), hi = _mm256_unpackhi_ps(a[k], b[k]);
      float* o = out + 2 * (p0 + 8 * static_cast<std::size_t>(k));
      // 0x20 joins the two low lanes into a0 b0 to a3 b3, and 0x31 the two high lanes into a4 b4
      // to a7 b7, so the sixteen floats end up in phase order.
      _mm256_storeu_ps(o, _mm256_permute2f128_ps(lo, hi, 0x20));
      _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
  }
}

// phases2 for `positions` consecutive input positions, sixteen phases of two
// positions at a time. Each sixteen-phase slice of the table (17 KB at 272
// taps) stays in the first-level cache while every position of the run is
// summed against it; a whole table of 64 phases (70 KB) does not, and reading
// it again for every position left the loop waiting on the second level.
// Every output is the same chain of multiply-adds over the taps as in
// phases2, so the results are the same to the bit.
// Both channels of sixteen phases of one position, interleaved into out.
__attribute__((target("avx2,fma"))) void store2x16(float* out, __m256 a0, __m256 a1, __m256 b0, __m256 b1) noexcept {
  // The same interleaving as at the end of phases2_avx2; out receives 32 floats, sixteen for each
  // k.
  const __m256 a[2] = {a0, a1}, b[2] = {b0, b1};
  for (int k = 0; k < 2; ++k) {
    const __m256 lo = _mm256_unpacklo_ps(a[k], b[k]), hi = _mm256_unpackhi_ps(a[k], b[k]);
    _mm256_storeu_ps(out + 16 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 16 * k + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
}

// Phases are the outer loop and positions the inner one, so the output is not written front to
// back. Each input must hold taps + positions - 1 samples, and up must be a multiple of 16.
__attribute__((target("avx2,fma"))) void phases2_run_avx2(const float* c, const float* x0, const float* x1,
                                                          std::size_t taps, std::size_t up, std::size_t positions,
                                                          float* out) noexcept {
  for (std::size_t p0 = 0; p0 < up; p0 += 16) {
    std::size_t pos = 0;
    for (; pos + 2 <= positions; pos += 2) {
      // a and b are the two channels at the first position of the pair, e and f the same channels
      // one sample later.
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, e0 = a0, e1 = a0, f0 = a0, f1 = a0;
      const float* row = c + p0;
      const float *u = x0 + pos, *v = x1 + pos;
      for (std::size_t j = 0; j < taps; ++j, row += up) {
        const __m256 r0 = _mm256_loadu_ps(row), r1 = _mm256_loadu_ps(row + 8);
        const __m256 u0 = _mm256_broadcast_ss(u + j), v0 = _mm256_broadcast_ss(v + j);
        const __m256 u1 = _mm256_broadcast_ss(u + j + 1), v1 = _mm256_broadcast_ss(v + j + 1);
        a0 = _mm256_fmadd_ps(r0, u0, a0);
        a1 = _mm256_fmadd_ps(r1, u0, a1);
        b0 = _mm256_fmadd_ps(r0, v0, b0);
        b1 = _mm256_fmadd_ps(r1, v0, b1);
        e0 = _mm256_fmadd_ps(r0, u1, e0);
        e1 = _mm256_fmadd_ps(r1, u1, e1);
        f0 = _mm256_fmadd_ps(r0, v1, f0);
        f1 = _mm256_fmadd_ps(r1, v1, f1);
      }
      // Frames lie position by position, up to each, two floats to a frame: with up = 64, pos = 3
      // and p0 = 16 the slice starts at 2 * (192 + 16) = 416.
      store2x16(out + 2 * (pos * up + p0), a0, a1, b0, b1);
      store2x16(out + 2 * ((pos + 1) * up + p0), e0, e1, f0, f1);
    }
    // An odd number of positions leaves one, summed alone in the same chains.
    if (pos < positions) {
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
      const float* row = c + p0;
      for (std::size_t j = 0; j < taps; ++j, row += up) {
        const __m256 r0 = _mm256_loadu_ps(row), r1 = _mm256_loadu_ps(row + 8);
        const __m256 u0 = _mm256_broadcast_ss(x0 + pos + j), v0 = _mm256_broadcast_ss(x1 + pos + j);
        a0 = _mm256_fmadd_ps(r0, u0, a0);
        a1 = _mm256_fmadd_ps(r1, u0, a1);
        b0 = _mm256_fmadd_ps(r0, v0, b0);
        b1 = _mm256_fmadd_ps(r1, v0, b1);
      }
      store2x16(out + 2 * (pos * up + p0), a0, a1, b0, b1);
    }
  }
}

// Fewer phases: four accumulators over the taps instead.
__attribute__((target("avx2,fma"))) void phases_avx2(const float* c, const float* x, std::size_t taps, std::size_t up,
                                                     float* out, std::size_t stride) noexcept {
  // From here on the sums differ in kind: multiples of 64 phases use one chain over the taps,
  // other counts use four.
  if (up % 64 == 0) return phases64_avx2(c, x, taps, up, out, stride);
  for (std::size_t p0 = 0; p0 < up; p0 += 8) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    const float* col = c + p0;
    // Chain r takes taps r, r + 4, r + 8 and so on, so taps must be a multiple of 4.
    for (std::size_t j = 0; j < taps; j += 4) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(col + j * up), _mm256_broadcast_ss(x + j), a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(col + (j + 1) * up), _mm256_broadcast_ss(x + j + 1), a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(col + (j + 2) * up), _mm256_broadcast_ss(x + j + 2), a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(col + (j + 3) * up), _mm256_broadcast_ss(x + j + 3), a3);
    }
    alignas(32) float sum[8];
    // phases4x8_avx2 adds its four chains in this same pairing; changing one without the other
    // would make results depend on how many positions were asked for at once.
    _mm256_store_ps(sum, _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    for (std::size_t k = 0; k < 8; ++k) out[(p0 + k) * stride] = sum[k];
  }
}

// Four phases of eight neighbouring positions of two inputs, the lanes
// across positions, each sum in `Chains` chains as phases_avx2 and phases2
// sum it (see the 512-bit phases8x16): the same bits. Output (input i, phase
// p, position q) goes to out[i * in_stride + q * pos_stride + p * phase_stride].
template <std::size_t Chains>
__attribute__((target("avx2,fma"))) void phases4x8_avx2(const float* c, const float* xa, const float* xb,
                                                        std::size_t taps, std::size_t up, float* out,
                                                        std::size_t in_stride, std::size_t pos_stride,
                                                        std::size_t phase_stride) noexcept {
  static_assert(Chains == 1 || Chains == 4);
  // Indexed by chain, then twice the phase plus the input, then position.
  alignas(32) float sums[Chains][8][8];
  // One chain at a time keeps the work to eight accumulators, two input vectors and one
  // coefficient, eleven of the sixteen vector registers; four chains together would need 32
  // accumulators.
  for (std::size_t r = 0; r < Chains; ++r) {
    __m256 acc[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) acc[k] = _mm256_setzero_ps();
    for (std::size_t j = r; j < taps; j += Chains) {
      // Lane q holds the sample for position q, so one coefficient serves eight positions. The
      // load reaches x[j + 7], and each input must therefore hold taps + 7 samples.
      const __m256 u = _mm256_loadu_ps(xa + j), v = _mm256_loadu_ps(xb + j);
      const float* row = c + j * up;
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) {
        const __m256 w = _mm256_broadcast_ss(row + p);
        acc[2 * p] = _mm256_fmadd_ps(w, u, acc[2 * p]);
        acc[2 * p + 1] = _mm256_fmadd_ps(w, v, acc[2 * p + 1]);
      }
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) _mm256_store_ps(sums[r][k], acc[k]);
  }
  for (std::size_t k = 0; k < 8; ++k) {
    __m256 t = _mm256_load_ps(sums[0][k]);
    if (Chains == 4)
      t = _mm256_add_ps(_mm256_add_ps(t, _mm256_load_ps(sums[1][k])),
                        _mm256_add_ps(_mm256_load_ps(sums[2][k]), _mm256_load_ps(sums[3][k])));
    _mm256_store_ps(sums[0][k], t);
  }
  // Scatters to the caller's layout. For interleaved stereo with up = 8 the strides are 1, 16 and
  // 2, so input 1, position 2, phase 3 lands at 1 + 32 + 6 = 39.
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t q = 0; q < 8; ++q)
      for (std::size_t p = 0; p < 4; ++p)
        out[i * in_stride + q * pos_stride + p * phase_stride] = sums[0][2 * p + i][q];
}

// Runs while static objects are being initialised, hence the explicit initialisation of the
// processor data before the queries.
Set widest_set() noexcept {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return Set::Portable;
  // The 512-bit loops also use the 128-bit forms of those instructions and
  // the bit-field extraction, which every processor with them has but one
  // line of coprocessors.
  const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("bmi2");
  return wide ? Set::Avx512 : Set::Avx2;
}

// The order of these three definitions matters, since both flags are computed from kWidest.
const Set kWidest = widest_set();
bool kAvx2 = kWidest != Set::Portable;
bool kAvx512 = kWidest == Set::Avx512;

}  // namespace

Set widest() noexcept { return kWidest; }

Set in_use() noexcept { return kAvx512 ? Set::Avx512 : kAvx2 ? Set::Avx2 : Set::Portable; }

// Asks for a set and gets at most what the processor has, which relies on Set being ordered from
// Portable up: asking for Avx512 on an AVX2 processor gives Avx2. The flags are plain bools, so
// switch while no other thread is inside a kernel.
void use(Set s) noexcept {
  const Set to = std::min(s, kWidest);
  // Stays true with the 512-bit set too, since several functions below fall back on AVX2 loops for
  // cases without a wider one.
  kAvx2 = to != Set::Portable;
  kAvx512 = to == Set::Avx512;
}

float dot1(const float* c, const float* x, std::size_t n) noexcept {
  if (kAvx512) return avx512::dot1(c, x, n);
  return kAvx2 ? dot1_avx2(c, x, n) : dot1_portable(c, x, n);
}

// The same row at four input positions, next samples apart, with the results out_next floats
// apart.
void dot1_four(const float* c, const float* x, std::size_t next, std::size_t n, float* out,
               std::size_t out_next) noexcept {
  if (kAvx512) return avx512::dot1_four(c, x, next, n, out, out_next);
  for (std::size_t i = 0; i < 4; ++i) out[i * out_next] = dot1(c, x + i * next, n);
}

void dot2(const float* c, const float* x0, const float* x1, std::size_t n, float& s0, float& s1) noexcept {
  if (kAvx512)
    avx512::dot2(c, x0, x1, n, s0, s1);
  else if (kAvx2)
    dot2_avx2(c, x0, x1, n, s0, s1);
  else
    dot2_portable(c, x0, x1, n, s0, s1);
}

// Two rows, each against two channels. Equal pointers mean that both rows look at the same input
// window, and the cheaper loop is taken. The portable calls show the layout: out[0] and out[1] for
// ca, out[2] and out[3] for cb.
void dot2x2(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b, const float* x1b,
            std::size_t n, float* out) noexcept {
  if (kAvx512 && x0a == x0b && x1a == x1b) return avx512::dot2x2_same(ca, cb, x0a, x1a, n, out);
  if (kAvx512) return avx512::dot2x2(ca, cb, x0a, x1a, x0b, x1b, n, out);
  if (kAvx2 && x0a == x0b && x1a == x1b) return dot2x2_same_avx2(ca, cb, x0a, x1a, n, out);
  if (kAvx2) return dot2x2_avx2(ca, cb, x0a, x1a, x0b, x1b, n, out);
  dot2_portable(ca, x0a, x1a, n, out[0], out[1]);
  dot2_portable(cb, x0b, x1b, n, out[2], out[3]);
}

// dot2x2 at two places, the second next samples further on in each input. Here out_next is a
// second output array, not a distance as in dot1_four.
void dot2x2_twice(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b,
                  const float* x1b, std::size_t next, std::size_t n, float* out, float* out_next) noexcept {
  if (kAvx512) return avx512::dot2x2_twice(ca, cb, x0a, x1a, x0b, x1b, next, n, out, out_next);
  dot2x2(ca, cb, x0a, x1a, x0b, x1b, n, out);
  dot2x2(ca, cb, x0a + next, x1a + next, x0b + next, x1b + next, n, out_next);
}

void phases(const float* c, const float* x, std::size_t taps, std::size_t up, float* out, std::size_t stride) noexcept {
  if (kAvx2)
    phases_avx2(c, x, taps, up, out, stride);
  else
    phases_portable(c, x, taps, up, out, stride);
}

// Multiples of 32 phases take the one-chain stereo loop; other counts run each channel separately
// through phases, writing to the even and the odd floats. With AVX2 such a count is never a
// multiple of 64, so those sums use four chains.
void phases2(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up, float* out) noexcept {
  if (kAvx2 && up % 32 == 0) return phases2_avx2(c, x0, x1, taps, up, out);
  phases(c, x0, taps, up, out, 2);
  phases(c, x1, taps, up, out + 1, 2);
}

void phases2_run(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                 std::size_t positions, float* out) noexcept {
  // Counts the positions already done; each stage below starts there and leaves the remainder to
  // the next.
  std::size_t pos = 0;
  if (kAvx512 && up % 8 == 0) {
    // As phases2 sums: in one chain from 32 phases on, else in four.
    const std::size_t chains = up % 32 == 0 ? 1 : 4;
    for (std::size_t p0 = 0; p0 < up; p0 += 8)
      for (std::size_t at = 0; at + 16 <= positions; at += 16)
        avx512::phases_by_position(c + p0, x0 + at, x1 + at, taps, up, chains, out + 2 * (at * up + p0), 1, 2 * up, 2);
    // 37 positions give 32 here and leave 5 for the loops below.
    pos = positions / 16 * 16;
  }
  if (kAvx2 && up % 32 == 0)
    return phases2_run_avx2(c, x0 + pos, x1 + pos, taps, up, positions - pos, out + 2 * pos * up);
  // The test for the 512-bit set is needed because this loop starts at position 0 and would redo
  // what the wider one has just written.
  if (kAvx2 && !kAvx512 && up % 8 == 0) {
    // phases2's four chains, eight positions and four phases at once.
    for (std::size_t p0 = 0; p0 < up; p0 += 4)
      for (std::size_t at = 0; at + 8 <= positions; at += 8)
        phases4x8_avx2<4>(c + p0, x0 + at, x1 + at, taps, up, out + 2 * (at * up + p0), 1, 2 * up, 2);
    pos = positions / 8 * 8;
  }
  for (; pos < positions; ++pos) phases2(c, x0 + pos, x1 + pos, taps, up, out + 2 * pos * up);
}

// The single-channel counterpart of phases2_run. It follows phases, not phases2, in the number of
// chains: at up = 32 it uses four where the stereo function uses one.
void phases_run(const float* c, const float* x, std::size_t taps, std::size_t up, std::size_t positions,
                float* out) noexcept {
  std::size_t pos = 0;
  if (kAvx512 && up % 8 == 0) {
    // As phases sums: in one chain from 64 phases on, else in four; two runs
    // of sixteen positions at once.
    const std::size_t chains = up % 64 == 0 ? 1 : 4;
    for (std::size_t p0 = 0; p0 < up; p0 += 8)
      for (std::size_t at = 0; at + 32 <= positions; at += 32)
        avx512::phases_by_position(c + p0, x + at, x + at + 16, taps, up, chains, out + at * up + p0, 16 * up, up, 1);
    pos = positions / 32 * 32;
  } else if (kAvx2 && up % 8 == 0 && up % 64 != 0) {
    // The second input is simply the same signal eight positions on, so its outputs go 8 * up
    // floats further. Multiples of 64 phases are kept out because phases sums them in one chain,
    // and they go one position at a time below.
    for (std::size_t p0 = 0; p0 < up; p0 += 4)
      for (std::size_t at = 0; at + 16 <= positions; at += 16)
        phases4x8_avx2<4>(c + p0, x + at, x + at + 8, taps, up, out + at * up + p0, 8 * up, up, 1);
    pos = positions / 16 * 16;
  }
  for (; pos < positions; ++pos) phases(c, x + pos, taps, up, out + pos * up, 1);
}

// Tells whether shape and phases2_run_shaped may be called. Those two go straight to the 512-bit
// code without looking at the flags, so ask here first.
bool pair_shaping() noexcept { return kAvx512; }

void shape(PairShaping& s, const float* x, std::size_t frames) noexcept { avx512::shape(s, x, frames); }

// Computes the outputs of phases2_run and shapes them as it goes. The wide loop reports how many
// positions it has summed, and the remainder is summed in the usual way before the last shaping
// step.
void phases2_run_shaped(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                        std::size_t positions, float* out, PairShaping& s) noexcept {
  const std::size_t done = avx512::phases2_run_shaped(c, x0, x1, taps, up, positions, out, s);
  phases2_run(c, x0 + done, x1 + done, taps, up, positions - done, out + 2 * done * up);
  // The last run summed in the shaping loop, and the rest.
  const std::size_t from = done >= 16 ? done - 16 : 0;
  // With 50 positions and done = 48, the two left over are summed above and shaping resumes at
  // position 32, covering 18 * up frames. With done = 0 it covers everything, and the test on 16
  // keeps the unsigned subtraction from wrapping.
  avx512::shape(s, out + 2 * from * up, (positions - from) * up);
}

// Straight-line blend of two rows: mu = 0 gives a, and mu = 0.25 between 2 and 6 gives 3. Any n
// will do, unlike in the loops above.
void lerp_rows(const float* a, const float* b, float mu, float* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] + mu * (b[i] - a[i]);
}

// Catmull-Rom blend for a point between p1 and p2, with p0 and p3 as the outer neighbours. The
// weights depend on mu alone, so they are worked out once for the whole row.
void cubic_rows(const float* p0, const float* p1, const float* p2, const float* p3, float mu, float* out,
                std::size_t n) noexcept {
  const float m2 = mu * mu, m3 = m2 * mu;
  // The four weights add up to 1. At mu = 0 they are 0, 1, 0, 0, at mu = 1 they are 0, 0, 1, 0,
  // and at mu = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
  const float w0 = 0.5f * (-m3 + 2 * m2 - mu);
  const float w1 = 0.5f * (3 * m3 - 5 * m2 + 2);
  const float w2 = 0.5f * (-3 * m3 + 4 * m2 + mu);
  const float w3 = 0.5f * (m3 - m2);
  for (std::size_t i = 0; i < n; ++i) out[i] = w0 * p0[i] + w1 * p1[i] + w2 * p2[i] + w3 * p3[i];
}

}  // namespace audio_engine::convert::kernels

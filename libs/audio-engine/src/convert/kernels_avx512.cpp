// The converter's dot products in 512-bit registers. One register holds the
// two eight-lane accumulators of the AVX2 loops side by side: lanes 0 to 7
// sum taps i to i + 7 of every sixteen, lanes 8 to 15 taps i + 8 to i + 15,
// each lane the same chain of fused multiply-adds as its AVX2 lane. The halves
// are then added and reduced in the AVX2 loops' order, so every result is
// the same to the bit, from half the instructions and loads.

#include "kernels.hpp"

#include <immintrin.h>

#define CV_AVX512 __attribute__((target("avx512f,avx2,fma")))

namespace audio_engine::convert::kernels::avx512 {

namespace {

// The two eight-lane halves of a register. (GCC 12's cast and extract
// intrinsics read an undefined register and warn.)
CV_AVX512 __m256 lo(__m512 v) noexcept { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
CV_AVX512 __m256 hi(__m512 v) noexcept { return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15); }
// What the AVX2 loops add first.
CV_AVX512 __m256 halves(__m512 v) noexcept { return _mm256_add_ps(lo(v), hi(v)); }

// The sums of four accumulators, {a, b, c, d}, as the AVX2 pairs reduce.
CV_AVX512 void store_sums4(__m512 a, __m512 b, __m512 c, __m512 d, float* out) noexcept {
  kernels::store_sums4(lo(a), lo(b), hi(a), hi(b), lo(c), lo(d), hi(c), hi(d), out);
}

}  // namespace

CV_AVX512 float dot1(const float* c, const float* x, std::size_t n) noexcept {
  __m512 a = _mm512_setzero_ps();
  for (std::size_t i = 0; i < n; i += 16) a = _mm512_fmadd_ps(_mm512_loadu_ps(c + i), _mm512_loadu_ps(x + i), a);
  return hsum(halves(a));
}

// dot1 over four windows `next` samples apart, the row loaded once: four
// sums in flight where one waits on the multiply-add before it.
CV_AVX512 void dot1_four(const float* c, const float* x, std::size_t next, std::size_t n, float* out,
                         std::size_t out_next) noexcept {
  __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  for (std::size_t i = 0; i < n; i += 16) {
    __m512 ci = _mm512_loadu_ps(c + i);
    __asm__("" : "+v"(ci));
    a0 = _mm512_fmadd_ps(ci, _mm512_loadu_ps(x + i), a0);
    a1 = _mm512_fmadd_ps(ci, _mm512_loadu_ps(x + next + i), a1);
    a2 = _mm512_fmadd_ps(ci, _mm512_loadu_ps(x + 2 * next + i), a2);
    a3 = _mm512_fmadd_ps(ci, _mm512_loadu_ps(x + 3 * next + i), a3);
  }
  out[0] = hsum(halves(a0));
  out[out_next] = hsum(halves(a1));
  out[2 * out_next] = hsum(halves(a2));
  out[3 * out_next] = hsum(halves(a3));
}

CV_AVX512 void dot2(const float* c, const float* x0, const float* x1, std::size_t n, float& s0, float& s1) noexcept {
  __m512 a = _mm512_setzero_ps(), b = a;
  for (std::size_t i = 0; i < n; i += 16) {
    const __m512 ci = _mm512_loadu_ps(c + i);
    a = _mm512_fmadd_ps(ci, _mm512_loadu_ps(x0 + i), a);
    b = _mm512_fmadd_ps(ci, _mm512_loadu_ps(x1 + i), b);
  }
  s0 = hsum(halves(a));
  s1 = hsum(halves(b));
}

CV_AVX512 void dot2x2(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b,
                      const float* x1b, std::size_t n, float* out) noexcept {
  __m512 a0 = _mm512_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
  for (std::size_t i = 0; i < n; i += 16) {
    const __m512 c = _mm512_loadu_ps(ca + i), d = _mm512_loadu_ps(cb + i);
    a0 = _mm512_fmadd_ps(c, _mm512_loadu_ps(x0a + i), a0);
    a1 = _mm512_fmadd_ps(c, _mm512_loadu_ps(x1a + i), a1);
    b0 = _mm512_fmadd_ps(d, _mm512_loadu_ps(x0b + i), b0);
    b1 = _mm512_fmadd_ps(d, _mm512_loadu_ps(x1b + i), b1);
  }
  store_sums4(a0, a1, b0, b1, out);
}

// Both rows over one window.
CV_AVX512 void dot2x2_same(const float* ca, const float* cb, const float* x0, const float* x1, std::size_t n,
                           float* out) noexcept {
  __m512 a0 = _mm512_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
  for (std::size_t i = 0; i < n; i += 16) {
    __m512 c = _mm512_loadu_ps(ca + i), d = _mm512_loadu_ps(cb + i);
    __m512 u = _mm512_loadu_ps(x0 + i), v = _mm512_loadu_ps(x1 + i);
    // Held in registers: the compiler would fold two of the loads into both
    // of their multiply-adds, six loads where four do, and loads are the
    // loop's bound.
    __asm__("" : "+v"(c), "+v"(d), "+v"(u), "+v"(v));
    a0 = _mm512_fmadd_ps(c, u, a0);
    a1 = _mm512_fmadd_ps(c, v, a1);
    b0 = _mm512_fmadd_ps(d, u, b0);
    b1 = _mm512_fmadd_ps(d, v, b1);
  }
  store_sums4(a0, a1, b0, b1, out);
}

// dot2x2 over two windows `next` samples apart, with the rows loaded once:
// eight independent sums hide the multiply-add's latency, where four wait
// on it.
CV_AVX512 void dot2x2_twice(const float* ca, const float* cb, const float* x0a, const float* x1a, const float* x0b,
                            const float* x1b, std::size_t next, std::size_t n, float* out, float* out_next) noexcept {
  __m512 a0 = _mm512_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, e0 = a0, e1 = a0, f0 = a0, f1 = a0;
  if (x0a == x0b) {
    for (std::size_t i = 0; i < n; i += 16) {
      __m512 c = _mm512_loadu_ps(ca + i), d = _mm512_loadu_ps(cb + i);
      __m512 u = _mm512_loadu_ps(x0a + i), v = _mm512_loadu_ps(x1a + i);
      __m512 p = _mm512_loadu_ps(x0a + next + i), q = _mm512_loadu_ps(x1a + next + i);
      __asm__("" : "+v"(c), "+v"(d), "+v"(u), "+v"(v), "+v"(p), "+v"(q));
      a0 = _mm512_fmadd_ps(c, u, a0);
      a1 = _mm512_fmadd_ps(c, v, a1);
      b0 = _mm512_fmadd_ps(d, u, b0);
      b1 = _mm512_fmadd_ps(d, v, b1);
      e0 = _mm512_fmadd_ps(c, p, e0);
      e1 = _mm512_fmadd_ps(c, q, e1);
      f0 = _mm512_fmadd_ps(d, p, f0);
      f1 = _mm512_fmadd_ps(d, q, f1);
    }
  } else {
    for (std::size_t i = 0; i < n; i += 16) {
      __m512 c = _mm512_loadu_ps(ca + i), d = _mm512_loadu_ps(cb + i);
      __asm__("" : "+v"(c), "+v"(d));
      a0 = _mm512_fmadd_ps(c, _mm512_loadu_ps(x0a + i), a0);
      a1 = _mm512_fmadd_ps(c, _mm512_loadu_ps(x1a + i), a1);
      b0 = _mm512_fmadd_ps(d, _mm512_loadu_ps(x0b + i), b0);
      b1 = _mm512_fmadd_ps(d, _mm512_loadu_ps(x1b + i), b1);
      e0 = _mm512_fmadd_ps(c, _mm512_loadu_ps(x0a + next + i), e0);
      e1 = _mm512_fmadd_ps(c, _mm512_loadu_ps(x1a + next + i), e1);
      f0 = _mm512_fmadd_ps(d, _mm512_loadu_ps(x0b + next + i), f0);
      f1 = _mm512_fmadd_ps(d, _mm512_loadu_ps(x1b + next + i), f1);
    }
  }
  store_sums4(a0, a1, b0, b1, out);
  store_sums4(e0, e1, f0, f1, out_next);
}

// Eight phases of sixteen neighbouring positions for two inputs, the lanes
// running across positions. The AVX2 loops sum each phase in one chain over
// the taps, or (for fewer than 32 phases) in four, taps j = r, r + 4, ...
// for r = 0 to 3, added as (r0 + r1) + (r2 + r3). With positions in the lanes
// each chain is a broadcast coefficient times a plain load of input, and
// sixteen chains run at once where those loops wait on loads: the same
// chains, so the same bits. Output (input i, phase p, position q) goes to
// out[i * in_stride + q * pos_stride + p * phase_stride].
template <std::size_t Chains>
CV_AVX512 void phases8x16(const float* c, const float* xa, const float* xb, std::size_t taps, std::size_t up,
                          float* out, std::size_t in_stride, std::size_t pos_stride,
                          std::size_t phase_stride) noexcept {
  static_assert(Chains == 1 || Chains == 4);
  alignas(64) float sums[2][8][16];
  __m512 first[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) first[k] = _mm512_setzero_ps();
  for (std::size_t r = 0; r < Chains; ++r) {
    __m512 acc[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) acc[k] = _mm512_setzero_ps();
    for (std::size_t j = r; j < taps; j += Chains) {
      const __m512 u = _mm512_loadu_ps(xa + j), v = _mm512_loadu_ps(xb + j);
      const float* row = c + j * up;
#pragma GCC unroll 8
      for (int p = 0; p < 8; ++p) {
        const __m512 w = _mm512_set1_ps(row[p]);
        acc[2 * p] = _mm512_fmadd_ps(w, u, acc[2 * p]);
        acc[2 * p + 1] = _mm512_fmadd_ps(w, v, acc[2 * p + 1]);
      }
    }
    if (Chains == 1) {
#pragma GCC unroll 8
      for (int p = 0; p < 8; ++p) {
        _mm512_store_ps(sums[0][p], acc[2 * p]);
        _mm512_store_ps(sums[1][p], acc[2 * p + 1]);
      }
    } else if (r % 2 == 0) {
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) first[k] = acc[k];
    } else if (r == 1) {
#pragma GCC unroll 8
      for (int p = 0; p < 8; ++p) {
        _mm512_store_ps(sums[0][p], _mm512_add_ps(first[2 * p], acc[2 * p]));
        _mm512_store_ps(sums[1][p], _mm512_add_ps(first[2 * p + 1], acc[2 * p + 1]));
      }
    } else {
#pragma GCC unroll 8
      for (int p = 0; p < 8; ++p) {
        const __m512 a = _mm512_add_ps(first[2 * p], acc[2 * p]), b = _mm512_add_ps(first[2 * p + 1], acc[2 * p + 1]);
        _mm512_store_ps(sums[0][p], _mm512_add_ps(_mm512_load_ps(sums[0][p]), a));
        _mm512_store_ps(sums[1][p], _mm512_add_ps(_mm512_load_ps(sums[1][p]), b));
      }
    }
  }
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t q = 0; q < 16; ++q)
      for (std::size_t p = 0; p < 8; ++p) out[i * in_stride + q * pos_stride + p * phase_stride] = sums[i][p][q];
}

void phases_by_position(const float* c, const float* xa, const float* xb, std::size_t taps, std::size_t up,
                        std::size_t chains, float* out, std::size_t in_stride, std::size_t pos_stride,
                        std::size_t phase_stride) noexcept {
  if (chains == 1)
    phases8x16<1>(c, xa, xb, taps, up, out, in_stride, pos_stride, phase_stride);
  else
    phases8x16<4>(c, xa, xb, taps, up, out, in_stride, pos_stride, phase_stride);
}

}  // namespace audio_engine::convert::kernels::avx512

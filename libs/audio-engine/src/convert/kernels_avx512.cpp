// The converter's dot products in 512-bit registers. One register holds the
// two eight-lane accumulators of the AVX2 loops side by side: lanes 0 to 7
// sum taps i to i + 7 of every sixteen, lanes 8 to 15 taps i + 8 to i + 15,
// each lane the same chain of fused multiply-adds as its AVX2 lane. The halves
// are then added and reduced in the AVX2 loops' order, so every result is
// the same to the bit, from half the instructions and loads.

#include "kernels.hpp"

#include <immintrin.h>

#include <bit>
#include <cstdint>

#define CV_AVX512 __attribute__((target("avx512f,avx512vl,bmi2,avx2,fma")))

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

// One tap of phases8x16: eight phases, each a broadcast coefficient times
// sixteen positions of both inputs.
CV_AVX512 inline __attribute__((always_inline)) void tap8x16(const float* c, const float* xa, const float* xb,
                                                             std::size_t j, std::size_t up, __m512* acc) noexcept {
  const __m512 u = _mm512_loadu_ps(xa + j), v = _mm512_loadu_ps(xb + j);
  const float* row = c + j * up;
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    const __m512 w = _mm512_set1_ps(row[p]);
    acc[2 * p] = _mm512_fmadd_ps(w, u, acc[2 * p]);
    acc[2 * p + 1] = _mm512_fmadd_ps(w, v, acc[2 * p + 1]);
  }
}

// The shapers' state in registers for the length of a loop.
struct Lanes {
  __m128 older, newer;
  std::uint64_t acc;
  unsigned pending;
  std::uint8_t *d0, *d1;
  const std::uint8_t* to_byte;

  CV_AVX512 explicit Lanes(const PairShaping& s) noexcept
      : older(_mm_load_ps(s.older)),
        newer(_mm_load_ps(s.newer)),
        acc(s.acc),
        pending(s.pending),
        d0(s.dst[0]),
        d1(s.dst[1]),
        to_byte(s.to_byte) {}

  CV_AVX512 void keep(PairShaping& s) const noexcept {
    _mm_store_ps(s.older, older);
    _mm_store_ps(s.newer, newer);
    s.acc = acc;
    s.pending = pending;
    s.dst[0] = d0;
    s.dst[1] = d1;
  }

  // Half of one frame's samples, in lanes 0 and 1 (lane 1 zero for one
  // channel), as the shaper takes them.
  template <unsigned Ch>
  static CV_AVX512 inline __attribute__((always_inline)) __m128 half(const float* x) noexcept {
    const __m128 v = Ch == 2 ? _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))) : _mm_load_ss(x);
    return _mm_mul_ps(v, _mm_set1_ps(0.5f));
  }

  // One step of both shapers: DsdNoiseShaper::advance's operations in its
  // order, on each lane.
  CV_AVX512 inline __attribute__((always_inline)) void step(__m128 half) noexcept {
    const __m128 a = _mm_set1_ps(std::bit_cast<float>(0x3FFFBE77u));  // 1.998
    const __m128 b = _mm_set1_ps(std::bit_cast<float>(0xBF7F7CFFu));  // -0.998001
    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i one = _mm_set1_epi32(0x3F800000);
    __m128 t = _mm_mul_ps(newer, a);
    t = _mm_add_ps(t, half);
    const __m128 v = _mm_add_ps(_mm_mul_ps(older, b), t);
    // copysign(1, v) as (v & sign) | 1.0, one logic operation on the chain.
    const __m128 unit = _mm_castsi128_ps(_mm_ternarylogic_epi32(_mm_castps_si128(v), sign, one, 0xEA));
    const __m128 magnitude = _mm_castsi128_ps(_mm_andnot_si128(sign, _mm_castps_si128(v)));
    // Not |v| <= 8, NaN included: the overload guard.
    const __mmask8 bad = _mm_cmp_ps_mask(magnitude, _mm_set1_ps(8.0f), _CMP_NLE_UQ);
    unsigned signs = static_cast<unsigned>(_mm_movemask_ps(v));
    older = newer;
    newer = _mm_sub_ps(v, unit);
    if (bad) [[unlikely]] {
      // That lane's state restarts from zero and its bit is 0.
      older = _mm_maskz_mov_ps(static_cast<__mmask8>(~bad), older);
      newer = _mm_maskz_mov_ps(static_cast<__mmask8>(~bad), newer);
      signs |= bad;
    }
    acc = (acc << 4) | signs;
  }

  // Packs the earliest eight steps, which lie above the latest sh / 4.
  template <unsigned Ch>
  CV_AVX512 inline __attribute__((always_inline)) void bytes(unsigned sh) noexcept {
    const std::uint64_t top = acc >> sh;
    *d0++ = to_byte[_pext_u64(top, 0x11111111u)];
    if constexpr (Ch == 2) *d1++ = to_byte[_pext_u64(top, 0x22222222u)];
    acc &= (std::uint64_t{1} << sh) - 1;
  }

  template <unsigned Hold, unsigned Ch>
  CV_AVX512 void frames(const float* x, std::size_t n) noexcept {
    constexpr unsigned kPerByte = 8 / Hold;
    const unsigned sh = 4 * pending;
    std::size_t f = 0;
    for (; f + kPerByte <= n; f += kPerByte, x += kPerByte * Ch) {
#pragma GCC unroll 8
      for (unsigned k = 0; k < kPerByte; ++k) {
        const __m128 h = half<Ch>(x + k * Ch);
#pragma GCC unroll 8
        for (unsigned r = 0; r < Hold; ++r) step(h);
      }
      bytes<Ch>(sh);
    }
    for (; f < n; ++f, x += Ch) {
      const __m128 h = half<Ch>(x);
      for (unsigned r = 0; r < Hold; ++r) step(h);
      pending += Hold;
      if (pending >= 8) {
        bytes<Ch>(4 * (pending - 8));
        pending -= 8;
      }
    }
  }
};

// No work between the taps.
struct NoSide {
  static constexpr bool kActive = false;
  bool more() const noexcept { return false; }
  template <unsigned U>
  void steps() noexcept {}
  void next() noexcept {}
};

// The shaping of one run's outputs, two channels, spread over the next run's
// taps: kPerTap steps after each tap, a byte per channel every eight steps.
template <unsigned Hold>
struct ShapeSide {
  static constexpr bool kActive = true;
  // Enough steps per tap that a run's shaping fits in the next run's taps.
  static constexpr unsigned kPerTap = Hold >= 4 ? 2 : 1;
  static constexpr unsigned kSteps = 8 * kPerTap;  // per eight taps

  Lanes l;
  const float* x;
  std::size_t bodies;  // of kSteps steps left
  unsigned sh;
  __m128 h = _mm_setzero_ps();

  CV_AVX512 ShapeSide(const PairShaping& s, const float* from, std::size_t frames) noexcept
      : l(s), x(from), bodies(frames * Hold / kSteps), sh(4 * s.pending) {}

  bool more() const noexcept { return bodies > 0; }
  // The steps after tap U of eight.
  template <unsigned U>
  CV_AVX512 inline __attribute__((always_inline)) void steps() noexcept {
    step_at<U * kPerTap>();
    if constexpr (kPerTap == 2) step_at<U * kPerTap + 1>();
  }
  template <unsigned I>
  CV_AVX512 inline __attribute__((always_inline)) void step_at() noexcept {
    if constexpr (I % Hold == 0) h = Lanes::half<2>(x + 2 * (I / Hold));
    l.step(h);
    if constexpr (I % 8 == 7) l.bytes<2>(sh);
  }
  void next() noexcept {
    x += 2 * (kSteps / Hold);
    --bodies;
  }
  // The steps the taps left, and the state back into s.
  CV_AVX512 void finish(PairShaping& s) noexcept {
    l.frames<Hold, 2>(x, bodies * kSteps / Hold);
    l.keep(s);
  }
};

template <std::size_t Chains, class Side, unsigned U = 0>
CV_AVX512 inline __attribute__((always_inline)) void eight_taps(const float* c, const float* xa, const float* xb,
                                                                std::size_t j, std::size_t up, __m512* acc,
                                                                Side& side) noexcept {
  tap8x16(c, xa, xb, j + U * Chains, up, acc);
  side.template steps<U>();
  if constexpr (U + 1 < 8) eight_taps<Chains, Side, U + 1>(c, xa, xb, j, up, acc, side);
}

// Eight phases of sixteen neighbouring positions for two inputs, the lanes
// running across positions. The AVX2 loops sum each phase in one chain over
// the taps, or (for fewer than 32 phases) in four, taps j = r, r + 4, ...
// for r = 0 to 3, added as (r0 + r1) + (r2 + r3). With positions in the lanes
// each chain is a broadcast coefficient times a plain load of input, and
// sixteen chains run at once where those loops wait on loads: the same
// chains, so the same bits. Output (input i, phase p, position q) goes to
// out[i * in_stride + q * pos_stride + p * phase_stride]. The side's steps
// run between the taps: they wait on their own chain of operations, and the
// multiply-adds fill the gaps.
template <std::size_t Chains, class Side>
CV_AVX512 void phases8x16(const float* c, const float* xa, const float* xb, std::size_t taps, std::size_t up,
                          float* out, std::size_t in_stride, std::size_t pos_stride, std::size_t phase_stride,
                          Side& shared) noexcept {
  static_assert(Chains == 1 || Chains == 4);
  // A copy whose address is not taken stays in registers; the caller's
  // would be stored and read back around every byte stored, which may alias
  // it.
  Side side = shared;
  alignas(64) float sums[2][8][16];
  __m512 first[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) first[k] = _mm512_setzero_ps();
  for (std::size_t r = 0; r < Chains; ++r) {
    __m512 acc[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) acc[k] = _mm512_setzero_ps();
    std::size_t j = r;
    if constexpr (Side::kActive) {
      for (; j + 8 * Chains <= taps && side.more(); j += 8 * Chains) {
        eight_taps<Chains>(c, xa, xb, j, up, acc, side);
        side.next();
      }
    }
    for (; j < taps; j += Chains) tap8x16(c, xa, xb, j, up, acc);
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
  shared = side;
}

void phases_by_position(const float* c, const float* xa, const float* xb, std::size_t taps, std::size_t up,
                        std::size_t chains, float* out, std::size_t in_stride, std::size_t pos_stride,
                        std::size_t phase_stride) noexcept {
  NoSide none;
  if (chains == 1)
    phases8x16<1>(c, xa, xb, taps, up, out, in_stride, pos_stride, phase_stride, none);
  else
    phases8x16<4>(c, xa, xb, taps, up, out, in_stride, pos_stride, phase_stride, none);
}

namespace {

template <unsigned Hold>
CV_AVX512 void shape_held(PairShaping& s, const float* x, std::size_t frames) noexcept {
  Lanes l(s);
  if (s.channels == 2)
    l.frames<Hold, 2>(x, frames);
  else
    l.frames<Hold, 1>(x, frames);
  l.keep(s);
}

// Run b's outputs are shaped while run b + 1 is summed, in the same order
// as shape would take them.
template <std::size_t Chains, unsigned Hold>
CV_AVX512 std::size_t run_shaped(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                                 std::size_t positions, float* out, PairShaping& s) noexcept {
  const std::size_t runs = positions / 16, run_frames = 16 * up;
  for (std::size_t b = 0; b < runs; ++b) {
    ShapeSide<Hold> side(s, out + 2 * (b > 0 ? b - 1 : 0) * run_frames, b > 0 ? run_frames : 0);
    for (std::size_t p0 = 0; p0 < up; p0 += 8)
      phases8x16<Chains>(c + p0, x0 + 16 * b, x1 + 16 * b, taps, up, out + 2 * (16 * b * up + p0), 1, 2 * up, 2, side);
    side.finish(s);
  }
  return runs * 16;
}

template <std::size_t Chains>
std::size_t run_shaped_held(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                            std::size_t positions, float* out, PairShaping& s) noexcept {
  switch (s.hold) {
    case 1: return run_shaped<Chains, 1>(c, x0, x1, taps, up, positions, out, s);
    case 2: return run_shaped<Chains, 2>(c, x0, x1, taps, up, positions, out, s);
    case 4: return run_shaped<Chains, 4>(c, x0, x1, taps, up, positions, out, s);
    case 8: return run_shaped<Chains, 8>(c, x0, x1, taps, up, positions, out, s);
  }
  return 0;
}

}  // namespace

void shape(PairShaping& s, const float* x, std::size_t frames) noexcept {
  switch (s.hold) {
    case 1: return shape_held<1>(s, x, frames);
    case 2: return shape_held<2>(s, x, frames);
    case 4: return shape_held<4>(s, x, frames);
    case 8: return shape_held<8>(s, x, frames);
  }
}

std::size_t phases2_run_shaped(const float* c, const float* x0, const float* x1, std::size_t taps, std::size_t up,
                               std::size_t positions, float* out, PairShaping& s) noexcept {
  if (up % 8 != 0 || s.channels != 2) return 0;
  // As phases2 sums: in one chain from 32 phases on, else in four.
  if (up % 32 == 0) return run_shaped_held<1>(c, x0, x1, taps, up, positions, out, s);
  return run_shaped_held<4>(c, x0, x1, taps, up, positions, out, s);
}

}  // namespace audio_engine::convert::kernels::avx512

#include "kernels.hpp"

#include <immintrin.h>

namespace audio_engine::convert::kernels {

namespace {

// Eight partial sums break the dependency chain of one accumulator and let
// the compiler keep them in one vector register.
float dot1_portable(const float* c, const float* x, std::size_t n) noexcept {
  float acc[8] = {};
  for (std::size_t i = 0; i < n; i += 8)
    for (std::size_t k = 0; k < 8; ++k) acc[k] += c[i + k] * x[i + k];
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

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

__attribute__((target("avx2,fma"))) float hsum(__m256 v) noexcept {
  const __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  __m128 s = _mm_add_ps(lo, hi);
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
  return _mm_cvtss_f32(s);
}

__attribute__((target("avx2,fma"))) float dot1_avx2(const float* c, const float* x, std::size_t n) noexcept {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  for (std::size_t i = 0; i < n; i += 16) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(c + i), _mm256_loadu_ps(x + i), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(c + i + 8), _mm256_loadu_ps(x + i + 8), a1);
  }
  return hsum(_mm256_add_ps(a0, a1));
}

__attribute__((target("avx2,fma"))) void dot2_avx2(const float* c, const float* x0, const float* x1, std::size_t n,
                                                   float& s0, float& s1) noexcept {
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

const bool kAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();

}  // namespace

bool uses_avx2() noexcept { return kAvx2; }

float dot1(const float* c, const float* x, std::size_t n) noexcept {
  return kAvx2 ? dot1_avx2(c, x, n) : dot1_portable(c, x, n);
}

void dot2(const float* c, const float* x0, const float* x1, std::size_t n, float& s0, float& s1) noexcept {
  if (kAvx2)
    dot2_avx2(c, x0, x1, n, s0, s1);
  else
    dot2_portable(c, x0, x1, n, s0, s1);
}

void lerp_rows(const float* a, const float* b, float mu, float* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] + mu * (b[i] - a[i]);
}

void cubic_rows(const float* p0, const float* p1, const float* p2, const float* p3, float mu, float* out,
                std::size_t n) noexcept {
  const float m2 = mu * mu, m3 = m2 * mu;
  const float w0 = 0.5f * (-m3 + 2 * m2 - mu);
  const float w1 = 0.5f * (3 * m3 - 5 * m2 + 2);
  const float w2 = 0.5f * (-3 * m3 + 4 * m2 + mu);
  const float w3 = 0.5f * (m3 - m2);
  for (std::size_t i = 0; i < n; ++i) out[i] = w0 * p0[i] + w1 * p1[i] + w2 * p2[i] + w3 * p3[i];
}

}  // namespace audio_engine::convert::kernels

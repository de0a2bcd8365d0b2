/*
 * Turns a run of samples into a windowed power spectrum and reads one tone's amplitude, residue
 * and worst spur from it. The samples are weighted, transformed in place and reduced to the bins
 * up to half the rate. The figures are then taken from that array alone, so the length and the
 * window's energy are worked out again there, and a change to the window's coefficients has to be
 * made in both places.
 */
#include "spectrum_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine_test::spectrum {

namespace {

double window(std::size_t i, std::size_t n) {
  const double u = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
  const double w = 0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
  return w * w;
}

void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  // Bit-reversed order first, as the in-place butterflies need it: j counts with its carry running
  // down from the top bit. For n = 8, i = 1 pairs with j = 4, and i < j swaps each pair once, not
  // back again.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  std::vector<std::complex<double>> tw(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k)
    tw[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t stride = n / len;
    for (std::size_t i = 0; i < n; i += len)
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = tw[k * stride];
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
  }
}

}  // namespace

double window_sum(std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += window(i, n);
  return s;
}

std::vector<double> power(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = x[i] * window(i, n);
  fft(a);
  std::vector<double> p(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) p[k] = std::norm(a[k]);
  return p;
}

double db(double r) { return 10.0 * std::log10(std::max(r, 1e-300)); }

ToneFigures tone_figures(const std::vector<double>& p, double rate, double tone_hz, double lo, double hi,
                         double stop_lo, double stop_hi) {
  const std::size_t n = (p.size() - 1) * 2;
  const double bin = rate / static_cast<double>(n);
  const auto at = [&](double hz) { return std::min(p.size() - 1, static_cast<std::size_t>(std::llround(hz / bin))); };
  // The squared window's main lobe spans eight bins to each side.
  const std::size_t centre = at(tone_hz), lobe = 10;
  double tone = 0, peak = 0;
  for (std::size_t k = centre > lobe ? centre - lobe : 0; k <= std::min(p.size() - 1, centre + lobe); ++k) {
    tone += p[k];
    peak = std::max(peak, p[k]);
  }
  double rest = 0;
  // Written as k + lobe < centre because centre - lobe would wrap around for a tone in the lowest
  // bins.
  for (std::size_t k = at(lo); k <= at(hi); ++k)
    if (k + lobe < centre || k > centre + lobe) rest += p[k];
  // The tone's lobe is not left out here, so the stop range must lie clear of it.
  double spur = 0;
  for (std::size_t k = at(stop_lo); k <= at(stop_hi); ++k) spur = std::max(spur, p[k]);
  // Parseval over the window: the lobe's power sum stands for the tone.
  double w2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    const double w = 0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
    w2 += w * w * w * w;
  }
  ToneFigures f;
  // The lobe sums to A^2 / 4 * n * w2, hence A = sqrt(4 * tone / (n * w2)). Summing the lobe keeps
  // this true for a tone between two bins.
  f.amplitude = std::sqrt(tone * 2.0 / (static_cast<double>(n) * w2)) * std::sqrt(2.0);
  f.thd_n_db = db(rest / tone);
  f.worst_spur_db = db(spur / peak);
  return f;
}

}  // namespace engine_test::spectrum

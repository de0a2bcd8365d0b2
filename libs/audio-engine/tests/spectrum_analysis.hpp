#pragma once

// Spectral measurements of the conversion tests, in double precision and
// independent of the converter: a radix-2 FFT under a Blackman-Harris
// squared window, whose far sidelobes lie below -170 dB.

#include <complex>
#include <cstddef>
#include <vector>

namespace engine_test::spectrum {

// Power per bin (|X|^2) of the windowed signal, bins 0 .. n/2; n = x.size() is a power of two.
std::vector<double> power(const std::vector<double>& x);
// Sum of the window, to turn a bin's magnitude into an amplitude: A = 2|X| / sum.
double window_sum(std::size_t n);

double db(double ratio_of_powers);

// A pure tone's amplitude and level figures from one power spectrum.
struct ToneFigures {
  double amplitude = 0;      // of the tone
  double thd_n_db = 0;       // everything else in [lo, hi] Hz against the tone
  double worst_spur_db = 0;  // highest bin in [stop_lo, stop_hi] Hz against the tone's peak bin
};
ToneFigures tone_figures(const std::vector<double>& p, double rate, double tone_hz, double lo, double hi,
                         double stop_lo, double stop_hi);

}  // namespace engine_test::spectrum

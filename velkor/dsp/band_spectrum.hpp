#pragma once
// A band of the magnitude spectrum of real samples: |X[k]| for first <= k < last, where
//   X[k] = sum_j x[j] e^(-2 pi i j k / n)
// is the unnormalised n-point DFT of the count samples followed by n - count zeros.
//
// The n real values are read as m = n/2 complex ones, z[j] = x[2j] + i x[2j+1], and
// transformed in place by the four-step FFT of length m: one buffer of n doubles (plus the
// band's magnitudes), against three arrays (input, output, magnitudes of every bin) and a
// plan as large as the data for a plain real transform. Only the band's bins are unpacked:
// with A = Z[k mod m] and B = conj(Z[(m - k) mod m]),
//   X[k] = (A + B) / 2 - i W_n^k (A - B) / 2.
//
// Threads: any thread at once. Each thread keeps its buffer for the next call while it is at
// most 16 MiB (a window of some two million samples); a larger one is freed when the call's
// BandSpectrum goes.
#include <cstddef>

#include "velkor/dsp/aligned_array.hpp"

namespace velkor::dsp::detail {

// Largest prime factor of half a transform length: FFTW's transforms of a prime length up to
// about a thousand cost a few times those of a power of two, while longer primes go through
// Rader's algorithm on transforms of their own and grow slow (a window of 1080007 samples
// took 0.4 s, against 15 ms for 1080000).
inline constexpr std::size_t kMaxTransformPrime = 1021;

// The transform length for count samples (count >= 1): count itself when it is even and half
// of it has no prime factor above kMaxTransformPrime; else the next length that qualifies,
// a few samples more (lengths with only such factors lie close together).
std::size_t spectrum_length(std::size_t count);

class BandSpectrum {
 public:
  // n even and at least count and 2; first <= last <= n/2 + 1. samples may be null when
  // count is 0.
  BandSpectrum(const float* samples, std::size_t count, std::size_t n, std::size_t first,
               std::size_t last);
  ~BandSpectrum();
  BandSpectrum(const BandSpectrum&) = delete;
  BandSpectrum& operator=(const BandSpectrum&) = delete;

  // |X[k]| (hypot of its real and imaginary parts), first <= k < last.
  double operator[](std::size_t k) const { return magnitudes_[k - first_]; }

 private:
  AlignedArray<double> buffer_;
  const double* magnitudes_ = nullptr;
  std::size_t first_;
};

}  // namespace velkor::dsp::detail

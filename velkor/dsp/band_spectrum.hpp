#pragma once
// A band of the magnitude spectrum of real samples: |X[k]| for first <= k < last, where
//   X[k] = sum_j x[j] e^(-2 pi i j k / n)
// is the unnormalised n-point DFT of the count samples followed by n - count zeros, taken
// by the four-step real FFT (real_fft.hpp) into one buffer of about n/2 complex values (8
// bytes per sample), against three arrays (input, output, magnitudes of every bin) and a plan
// as large as the data for a plain real transform. Only the band's magnitudes are taken.
//
// Threads: any thread at once. Each thread keeps its buffer for the next call while it is at
// most 16 MiB (a window of some two million samples); a larger one is freed when the call's
// BandSpectrum goes.
#include <cstddef>

#include "velkor/dsp/aligned_array.hpp"

namespace velkor::dsp::detail {

// Largest prime factor of a transform length (2^17 - 1). Such a factor becomes the row
// length of the four-step transform, which FFTW takes through Rader's algorithm at one to
// two and a half times the cost of a smooth length up to 131071 (measured on windows near
// 2^20 samples), while longer primes grow slow: 5x at 262139, 9x at 524287, 10x for a
// window of 1080007 samples, itself a prime. Every window below 131072 samples is exact.
inline constexpr std::size_t kMaxTransformPrime = 131071;

// The transform length for count samples: count itself when it has no prime factor above
// kMaxTransformPrime, else the next length that has none, a few samples more (such lengths
// lie close together). At least 1.
std::size_t spectrum_length(std::size_t count);

class BandSpectrum {
 public:
  // n >= max(count, 1); first <= last <= n/2 + 1. samples may be null when count is 0.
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

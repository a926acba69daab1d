#include "velkor/dsp/band_spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "velkor/dsp/real_fft.hpp"

namespace velkor::dsp::detail {

namespace {

// The largest buffer a thread keeps for its next call.
constexpr std::size_t kKeptBufferBytes = std::size_t{16} << 20;

// The buffer of the last call on this thread (empty while a call holds it).
thread_local AlignedArray<double> t_spare;

// Whether n has no prime factor above kMaxTransformPrime.
bool qualifies(std::size_t n) {
  for (std::size_t p = 2; p <= kMaxTransformPrime && p * p <= n; ++p) {
    while (n % p == 0) n /= p;
  }
  return n <= kMaxTransformPrime;
}

AlignedArray<double> take_buffer(std::size_t doubles) {
  if (t_spare.size() >= doubles) return std::move(t_spare);
  t_spare = AlignedArray<double>();  // freed before the larger one is taken
  return AlignedArray<double>(doubles);
}

// Doubles from the start of the buffer to a 64-byte boundary at or after `doubles`.
std::size_t aligned_doubles(std::size_t doubles) { return (doubles + 7) / 8 * 8; }

// |X[k]| for first <= k < last, residue by residue: for k = n2 k1 + r the values run along
// row r of the spectrum (r <= n2/2) or backwards along row n2 - r, so that they are read in
// order.
void take_magnitudes(const RealFftLayout& l, const fftw_complex* spectrum, std::size_t first,
                     std::size_t last, double* magnitudes) {
  for (std::size_t r = 0; r < l.n2; ++r) {
    std::size_t k1 = first > r ? (first - r + l.n2 - 1) / l.n2 : 0;
    const bool mirrored = r > l.n2 / 2;
    const fftw_complex* row = spectrum + l.stride * (mirrored ? l.n2 - r : r);
    for (std::size_t k = k1 * l.n2 + r; k < last; k += l.n2, ++k1) {
      const fftw_complex& x = row[mirrored ? l.n1 - 1 - k1 : k1];
      magnitudes[k - first] = std::hypot(x[0], x[1]);
    }
  }
}

}  // namespace

std::size_t spectrum_length(std::size_t count) {
  std::size_t n = std::max<std::size_t>(count, 1);
  while (!qualifies(n)) ++n;
  return n;
}

BandSpectrum::BandSpectrum(const float* samples, std::size_t count, std::size_t n,
                           std::size_t first, std::size_t last)
    : first_(first) {
  if (first >= last) return;
  const RealFftLayout layout = RealFftLayout::for_length(n);
  const std::size_t spectrum_doubles = aligned_doubles(2 * layout.size());
  const std::size_t scratch_doubles = aligned_doubles(layout.scratch_size());
  buffer_ = take_buffer(spectrum_doubles + scratch_doubles + (last - first));
  auto* spectrum = reinterpret_cast<fftw_complex*>(buffer_.data());
  double* scratch = buffer_.data() + spectrum_doubles;
  double* magnitudes = scratch + scratch_doubles;

  const std::shared_ptr<const RealFft> plan = RealFft::plan(n, spectrum, scratch);
  plan->execute(samples, count, spectrum, scratch);
  take_magnitudes(layout, spectrum, first, last, magnitudes);
  magnitudes_ = magnitudes;
}

BandSpectrum::~BandSpectrum() {
  if (buffer_.size() * sizeof(double) <= kKeptBufferBytes && buffer_.size() > t_spare.size()) {
    t_spare = std::move(buffer_);
  }
}

}  // namespace velkor::dsp::detail

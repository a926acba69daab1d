#include "velkor/dsp/band_spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "velkor/dsp/four_step_fft.hpp"

namespace velkor::dsp::detail {

namespace {

// The largest buffer a thread keeps for its next call.
constexpr std::size_t kKeptBufferBytes = std::size_t{16} << 20;

// The buffer of the last call on this thread (empty while a call holds it).
thread_local AlignedArray<double> t_spare;

// Whether half of the even length n has no prime factor above kMaxTransformPrime.
bool qualifies(std::size_t n) {
  std::size_t m = n / 2;
  for (std::size_t p = 2; p <= kMaxTransformPrime && p * p <= m; ++p) {
    while (m % p == 0) m /= p;
  }
  return m <= kMaxTransformPrime;
}

AlignedArray<double> take_buffer(std::size_t doubles) {
  if (t_spare.size() >= doubles) return std::move(t_spare);
  t_spare = AlignedArray<double>();  // freed before the larger one is taken
  return AlignedArray<double>(doubles);
}

// z[j] = x[2j] + i x[2j+1] into the rows of the layout, zero past the last sample.
void load(const float* samples, std::size_t count, const FourStepLayout& layout, double* data) {
  const std::size_t row_values = 2 * layout.m1;
  for (std::size_t r = 0; r < layout.m2; ++r) {
    double* row = data + 2 * layout.stride * r;
    const std::size_t begin = row_values * r;
    const std::size_t have = begin < count ? std::min(count - begin, row_values) : 0;
    for (std::size_t i = 0; i < have; ++i) row[i] = static_cast<double>(samples[begin + i]);
    std::fill(row + have, row + row_values, 0.0);
  }
}

// |X[k]| from A = Z[k mod m], B = conj(Z[(m - k) mod m]) and W = W_n^k:
// X = (A + B) / 2 + W (-i (A - B) / 2).
double unpacked_magnitude(const fftw_complex& a, const fftw_complex& b_conj, double wr, double wi) {
  const double br = b_conj[0];
  const double bi = -b_conj[1];
  const double er = 0.5 * (a[0] + br);
  const double ei = 0.5 * (a[1] + bi);
  const double orr = 0.5 * (a[1] - bi);
  const double oi = -0.5 * (a[0] - br);
  return std::hypot(er + (wr * orr - wi * oi), ei + (wr * oi + wi * orr));
}

// Bins first to min(last, m) - 1, residue by residue: for k = q m2 + r the values Z[k] run
// along row r of the buffer and their partners Z[m - k] backwards along row m2 - r (row 0
// for r = 0), so that both are read in order.
void unpack_band(const FourStepFft& plan, const fftw_complex* z, std::size_t first,
                 std::size_t last, double* magnitudes) {
  const FourStepLayout& l = plan.layout();
  const std::size_t m = l.m1 * l.m2;
  const std::size_t top = std::min(last, m);
  for (std::size_t r = 0; r < l.m2; ++r) {
    std::size_t q = first > r ? (first - r + l.m2 - 1) / l.m2 : 0;
    std::size_t k = q * l.m2 + r;
    if (k >= top) continue;
    const fftw_complex* row = z + l.stride * r;
    const fftw_complex* partner_row = z + l.stride * (r == 0 ? 0 : l.m2 - r);
    UnitRoots::Walk w(plan.real_roots(), k, l.m2);
    for (; k < top; k += l.m2, ++q) {
      const std::size_t partner = r == 0 ? (q == 0 ? 0 : l.m1 - q) : l.m1 - 1 - q;
      double wr;
      double wi;
      w.next(wr, wi);
      magnitudes[k - first] = unpacked_magnitude(row[q], partner_row[partner], wr, wi);
    }
  }
  // Bin m (the Nyquist bin) pairs Z[0] with itself; W_n^m = -1.
  if (first <= m && m < last) magnitudes[m - first] = unpacked_magnitude(z[0], z[0], -1.0, 0.0);
}

}  // namespace

std::size_t spectrum_length(std::size_t count) {
  std::size_t n = std::max<std::size_t>(count, 2);
  n += n % 2;
  while (!qualifies(n)) n += 2;
  return n;
}

BandSpectrum::BandSpectrum(const float* samples, std::size_t count, std::size_t n,
                           std::size_t first, std::size_t last)
    : first_(first) {
  if (first >= last) return;
  const std::size_t m = n / 2;
  const FourStepLayout layout = FourStepLayout::for_length(m);
  const std::size_t data_doubles = 2 * layout.size();
  buffer_ = take_buffer(data_doubles + (last - first));
  double* data = buffer_.data();
  auto* z = reinterpret_cast<fftw_complex*>(data);
  const std::shared_ptr<const FourStepFft> plan = FourStepFft::plan(m, z);
  load(samples, count, layout, data);
  plan->execute(z);
  unpack_band(*plan, z, first, last, data + data_doubles);
  magnitudes_ = data + data_doubles;
}

BandSpectrum::~BandSpectrum() {
  if (buffer_.size() * sizeof(double) <= kKeptBufferBytes && buffer_.size() > t_spare.size()) {
    t_spare = std::move(buffer_);
  }
}

}  // namespace velkor::dsp::detail

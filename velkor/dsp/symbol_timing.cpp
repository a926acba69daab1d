#include "velkor/dsp/symbol_timing.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace velkor::dsp {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The per-period phase factor is advanced by multiplication and set afresh this often, so
// that rounding cannot build up over a long recording.
constexpr std::size_t kPhaseRefresh = 256;
constexpr std::size_t kShifts = kTimingShifts;

using Complex = std::complex<double>;

// Per-shift sums of the score.
struct ScoreSums {
  double peak = 0.0;   // several tones: row maxima; one tone: squared energies
  double total = 0.0;  // all energies
  std::size_t periods = 0;

  void add(const double* e, std::size_t cols) {
    ++periods;
    if (cols == 1) {
      peak += e[0] * e[0];
      total += e[0];
      return;
    }
    double row_max = 0.0;
    for (std::size_t t = 0; t < cols; ++t) {
      row_max = std::max(row_max, e[t]);
      total += e[t];
    }
    peak += row_max;
  }
};

// The correlation of symbol periods with every tone, as the demodulator computes it (its
// tables, its order of summation), keeping the partial sums at the shift points.
class PeriodCorrelator {
 public:
  PeriodCorrelator(const WaveformConfig& config, double offset_hz, std::size_t sps,
                   const std::array<std::size_t, kShifts>& shift)
      : sps_(sps),
        cols_(static_cast<std::size_t>(config.num_tones)),
        fs_(config.sample_rate),
        shift_(shift),
        sin_(cols_ * sps),
        cos_(cols_ * sps),
        w_(cols_),
        advance_(cols_),
        x_(sps) {
    for (std::size_t t = 0; t < cols_; ++t) {
      w_[t] = (config.tones_hz[t] + offset_hz) * kTwoPi;
      for (std::size_t k = 0; k < sps; ++k) {
        const double arg = (static_cast<double>(k) / fs_) * w_[t];
        cos_[t * sps + k] = std::cos(arg);
        sin_[t * sps + k] = std::sin(arg);
      }
      advance_[t] = std::polar(1.0, -w_[t] * static_cast<double>(sps) / fs_);
    }
  }

  // The period of `len` samples (at most one symbol) at samples: heads[t * 8 + j] gets the
  // correlation with tone t of its first shift[j] samples (j >= 1) and heads[t * 8] that of
  // the whole period, relative to the period's start; row[t] its energy, when complete.
  void correlate(const float* samples, std::size_t len, Complex* heads, double* row) {
    len = std::min(len, sps_);
    for (std::size_t k = 0; k < len; ++k) x_[k] = static_cast<double>(samples[k]);
    for (std::size_t t = 0; t < cols_; ++t) {
      const double* s_tab = sin_.data() + t * sps_;
      const double* c_tab = cos_.data() + t * sps_;
      double s_sum = 0.0;
      double c_sum = 0.0;
      std::size_t k = 0;
      for (std::size_t j = 0; j < kShifts; ++j) {
        for (const std::size_t stop = std::min(shift_[j], len); k < stop; ++k) {
          s_sum += x_[k] * s_tab[k];
          c_sum += x_[k] * c_tab[k];
        }
        heads[t * kShifts + j] = Complex(c_sum, -s_sum);
      }
      if (len < sps_) continue;
      for (; k < sps_; ++k) {
        s_sum += x_[k] * s_tab[k];
        c_sum += x_[k] * c_tab[k];
      }
      row[t] = c_sum * c_sum + s_sum * s_sum;
      heads[t * kShifts] = Complex(c_sum, -s_sum);
    }
  }

  // e^(-i w t / fs) for the period starting at sample `start`, from that of the one before.
  void advance_phase(std::size_t start, bool refresh, const std::vector<Complex>& before,
                     std::vector<Complex>& after) const {
    for (std::size_t t = 0; t < cols_; ++t) {
      after[t] = refresh ? std::polar(1.0, -w_[t] * static_cast<double>(start) / fs_)
                         : before[t] * advance_[t];
    }
  }

 private:
  const std::size_t sps_;
  const std::size_t cols_;
  const double fs_;
  const std::array<std::size_t, kShifts> shift_;
  std::vector<double> sin_, cos_;  // [tone][k]: of (k / fs) * w, as the demodulator's
  std::vector<double> w_;          // angular frequency per tone
  std::vector<Complex> advance_;   // e^(-i w sps / fs): one symbol later
  std::vector<double> x_;          // the period's samples, widened once
};

}  // namespace

TimingScan scan_symbol_timing(const float* samples, std::size_t count, const WaveformConfig& config,
                              double offset_hz) {
  TimingScan scan;
  Magnitudes& m = scan.energies;
  m.cols = config.num_tones > 0 ? static_cast<std::size_t>(config.num_tones) : 0;
  const int sps_signed = config.samples_per_symbol();
  if (sps_signed <= 0 || count < static_cast<std::size_t>(sps_signed) || m.cols == 0) return scan;
  const auto sps = static_cast<std::size_t>(sps_signed);
  const std::size_t cols = m.cols;
  m.rows = count / sps;
  m.values.assign(m.rows * cols, 0.0);
  for (std::size_t j = 0; j < kShifts; ++j) scan.shift[j] = j * sps / kShifts;

  PeriodCorrelator correlator(config, offset_hz, sps, scan.shift);
  // Partial sums of the current period and the next, and their phase factors, referred to
  // sample 0: a period of shift j is the tail of one unshifted period after shift[j] plus the
  // head of the next up to shift[j].
  std::vector<Complex> head(cols * kShifts), next_head(cols * kShifts);
  std::vector<Complex> phase(cols, Complex(1.0, 0.0)), next_phase(cols);
  std::vector<double> energy(cols), partial_row(cols);
  std::array<ScoreSums, kShifts> sums{};

  correlator.correlate(samples, count, head.data(), m.values.data());
  for (std::size_t r = 0; r < m.rows; ++r) {
    sums[0].add(m.values.data() + r * cols, cols);
    const std::size_t next_start = (r + 1) * sps;
    if (next_start >= count) break;
    const std::size_t available = count - next_start;
    double* next_row = r + 1 < m.rows ? m.values.data() + (r + 1) * cols : partial_row.data();
    correlator.correlate(samples + next_start, available, next_head.data(), next_row);
    correlator.advance_phase(next_start, (r + 1) % kPhaseRefresh == 0, phase, next_phase);
    for (std::size_t j = 1; j < kShifts; ++j) {
      if (scan.shift[j] == scan.shift[j - 1] || scan.shift[j] > available) continue;
      for (std::size_t t = 0; t < cols; ++t) {
        const Complex tail = head[t * kShifts] - head[t * kShifts + j];
        energy[t] = std::norm(phase[t] * tail + next_phase[t] * next_head[t * kShifts + j]);
      }
      sums[j].add(energy.data(), cols);
    }
    head.swap(next_head);
    phase.swap(next_phase);
  }

  for (std::size_t j = 0; j < kShifts; ++j) {
    scan.measured[j] = sums[j].periods > 0;
    scan.score[j] = sums[j].total > 0.0 ? sums[j].peak / sums[j].total : 0.0;
  }
  return scan;
}

}  // namespace velkor::dsp

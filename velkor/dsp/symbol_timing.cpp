#include "velkor/dsp/symbol_timing.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace velkor::dsp {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The per-row phase factor is advanced by multiplication and set afresh this often, so that
// rounding cannot build up over a long recording.
constexpr std::size_t kPhaseRefresh = 256;

using Complex = std::complex<double>;

// Per-shift sums of the score.
struct ScoreSums {
  double peak = 0.0;   // several tones: row maxima; one tone: squared energies
  double total = 0.0;  // all energies
  std::size_t periods = 0;
};

}  // namespace

TimingScan scan_symbol_timing(const float* samples, std::size_t count, const WaveformConfig& config,
                              double offset_hz) {
  TimingScan scan;
  Magnitudes& m = scan.energies;
  const int tones = config.num_tones;
  m.cols = tones > 0 ? static_cast<std::size_t>(tones) : 0;
  const int sps_signed = config.samples_per_symbol();
  if (sps_signed <= 0 || count < static_cast<std::size_t>(sps_signed) || m.cols == 0) return scan;
  const auto sps = static_cast<std::size_t>(sps_signed);
  const std::size_t cols = m.cols;
  m.rows = count / sps;
  m.values.assign(m.rows * cols, 0.0);
  for (int j = 0; j < kTimingShifts; ++j) {
    scan.shift[static_cast<std::size_t>(j)] = static_cast<std::size_t>(j) * sps / kTimingShifts;
  }

  // Reference tables as the demodulator builds them: cos and sin of (k / fs) * w, [tone][k].
  const double fs = config.sample_rate;
  std::vector<double> sin_table(cols * sps);
  std::vector<double> cos_table(cols * sps);
  std::vector<Complex> advance(cols);  // e^(-i w sps / fs): one symbol later
  std::vector<double> w(cols);
  for (std::size_t t = 0; t < cols; ++t) {
    w[t] = (config.tones_hz[t] + offset_hz) * kTwoPi;
    for (std::size_t k = 0; k < sps; ++k) {
      const double arg = (static_cast<double>(k) / fs) * w[t];
      cos_table[t * sps + k] = std::cos(arg);
      sin_table[t * sps + k] = std::sin(arg);
    }
    advance[t] = std::polar(1.0, -w[t] * static_cast<double>(sps) / fs);
  }

  // head[t][j]: correlation of the first shift[j] samples of a period (j = 0 .. 7, head 0 is
  // empty), and full[t]: of the whole period, both relative to the period's own start.
  // Kept for the current period and the next one.
  const std::size_t shifts = kTimingShifts;
  std::vector<Complex> head(cols * shifts), next_head(cols * shifts);
  std::vector<Complex> phase(cols), next_phase(cols);
  std::vector<double> x(sps);
  std::array<ScoreSums, kTimingShifts> sums{};
  std::vector<double> energy(cols);
  std::vector<double> partial_row(cols);  // energies of an incomplete last period: unused

  // Correlates the period starting at sample `start` (up to `available` samples of it):
  // partial sums at the shift points into heads, the whole-period energy (when the period is
  // complete) into row. Sums run in the demodulator's order, so the energies are its own.
  auto correlate = [&](std::size_t start, std::size_t available, Complex* heads, double* row) {
    const std::size_t len = std::min(available, sps);
    for (std::size_t k = 0; k < len; ++k) x[k] = static_cast<double>(samples[start + k]);
    for (std::size_t t = 0; t < cols; ++t) {
      const double* s_tab = sin_table.data() + t * sps;
      const double* c_tab = cos_table.data() + t * sps;
      double s_sum = 0.0;
      double c_sum = 0.0;
      std::size_t k = 0;
      for (std::size_t j = 0; j < shifts; ++j) {
        const std::size_t stop = std::min(scan.shift[j], len);
        for (; k < stop; ++k) {
          s_sum += x[k] * s_tab[k];
          c_sum += x[k] * c_tab[k];
        }
        heads[t * shifts + j] = Complex(c_sum, -s_sum);
      }
      if (len < sps) continue;
      for (; k < sps; ++k) {
        s_sum += x[k] * s_tab[k];
        c_sum += x[k] * c_tab[k];
      }
      row[t] = c_sum * c_sum + s_sum * s_sum;
      heads[t * shifts] = Complex(c_sum, -s_sum);  // slot 0 holds the whole period
    }
  };

  auto add_score = [&](std::size_t j, const double* e) {
    ScoreSums& s = sums[j];
    ++s.periods;
    if (cols == 1) {
      s.peak += e[0] * e[0];
      s.total += e[0];
      return;
    }
    double row_max = 0.0;
    for (std::size_t t = 0; t < cols; ++t) {
      row_max = std::max(row_max, e[t]);
      s.total += e[t];
    }
    s.peak += row_max;
  };

  for (std::size_t t = 0; t < cols; ++t) phase[t] = Complex(1.0, 0.0);
  correlate(0, count, head.data(), m.values.data());
  for (std::size_t r = 0; r < m.rows; ++r) {
    double* row = m.values.data() + r * cols;
    add_score(0, row);
    const std::size_t next_start = (r + 1) * sps;
    if (next_start >= count) break;
    const std::size_t available = count - next_start;
    double* next_row = r + 1 < m.rows ? m.values.data() + (r + 1) * cols : partial_row.data();
    correlate(next_start, available, next_head.data(), next_row);
    const bool refresh = (r + 1) % kPhaseRefresh == 0;
    for (std::size_t t = 0; t < cols; ++t) {
      next_phase[t] = refresh ? std::polar(1.0, -w[t] * static_cast<double>(next_start) / fs)
                              : phase[t] * advance[t];
    }
    // Shift j: the tail of this period after shift[j] plus the next period's head to
    // shift[j], both referred to sample 0.
    for (std::size_t j = 1; j < shifts; ++j) {
      if (scan.shift[j] == scan.shift[j - 1] || scan.shift[j] > available) continue;
      for (std::size_t t = 0; t < cols; ++t) {
        const Complex tail = head[t * shifts] - head[t * shifts + j];
        const Complex z = phase[t] * tail + next_phase[t] * next_head[t * shifts + j];
        energy[t] = std::norm(z);
      }
      add_score(j, energy.data());
    }
    head.swap(next_head);
    phase.swap(next_phase);
  }

  for (std::size_t j = 0; j < shifts; ++j) {
    scan.measured[j] = sums[j].periods > 0;
    scan.score[j] = sums[j].total > 0.0 ? sums[j].peak / sums[j].total : 0.0;
  }
  return scan;
}

}  // namespace velkor::dsp

#include "velkor/dsp/demodulator.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "velkor/dsp/gray.hpp"
#include "velkor/dsp/quantile.hpp"
#include "velkor/dsp/tone_energy.hpp"

namespace velkor::dsp {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

Magnitudes demodulate_soft(const float* samples, std::size_t count, const WaveformConfig& config,
                           double offset_hz) {
  Magnitudes m;
  const int tones = config.num_tones;
  m.cols = tones > 0 ? static_cast<std::size_t>(tones) : 0;
  const int sps_signed = config.samples_per_symbol();
  if (sps_signed <= 0 || count < static_cast<std::size_t>(sps_signed)) return m;
  const auto sps = static_cast<std::size_t>(sps_signed);
  const std::size_t cols = m.cols;
  m.rows = count / sps;
  m.values.assign(m.rows * cols, 0.0);

  // Per-tone reference tables, laid out [tone][j]: built once per call, used by every row.
  const double fs = config.sample_rate;
  std::vector<double> sin_table(cols * sps);
  std::vector<double> cos_table(cols * sps);
  for (std::size_t t = 0; t < cols; ++t) {
    const double w = (config.tones_hz[t] + offset_hz) * kTwoPi;
    for (std::size_t j = 0; j < sps; ++j) {
      const double arg = (static_cast<double>(j) / fs) * w;
      cos_table[t * sps + j] = std::cos(arg);
      sin_table[t * sps + j] = std::sin(arg);
    }
  }

  // The symbol's samples widened to double once per row, then correlated with every tone.
  std::vector<double> x(sps);
  for (std::size_t r = 0; r < m.rows; ++r) {
    const float* in = samples + r * sps;
    for (std::size_t j = 0; j < sps; ++j) x[j] = static_cast<double>(in[j]);
    double* row = m.values.data() + r * cols;
    for (std::size_t t = 0; t < cols; ++t) {
      row[t] = detail::tone_energy(x.data(), sin_table.data() + t * sps, cos_table.data() + t * sps,
                                   sps);
    }
  }
  return m;
}

Magnitudes demodulate_soft(const std::vector<float>& samples, const WaveformConfig& config,
                           double offset_hz) {
  return demodulate_soft(samples.data(), samples.size(), config, offset_hz);
}

std::vector<double> soft_bits_from_magnitudes(const Magnitudes& m, int num_tones) {
  std::vector<double> soft;
  if (m.rows == 0) return soft;

  if (num_tones == 1) {
    // On/off keying: threshold halfway between the quiet and the loud rows. It starts
    // halfway between the 20% and 80% quantiles and is then refined to halfway between the
    // mean of the rows below it and the mean of those above (two-level clustering): a copy
    // whose symbols are mostly off (a short last block is mostly zero padding) has both
    // quantiles quiet, and a threshold at the quiet level would make every off symbol an
    // erasure.
    if (m.cols < 1) throw std::invalid_argument("magnitude matrix has no column");
    std::vector<double> e(m.rows);
    for (std::size_t r = 0; r < m.rows; ++r) e[r] = m.values[r * m.cols];
    std::vector<double> sorted = e;
    const double q20 = detail::quantile_in_place(sorted, 0.2);
    const double q80 = detail::quantile_in_place(sorted, 0.8);
    double threshold = (q20 + q80) * 0.5;
    constexpr int kRefinements = 16;
    for (int pass = 0; pass < kRefinements; ++pass) {
      double lo = 0.0, hi = 0.0;
      std::size_t n_lo = 0, n_hi = 0;
      for (double x : sorted) {
        if (x > threshold) {
          hi += x;
          ++n_hi;
        } else {
          lo += x;
          ++n_lo;
        }
      }
      if (n_lo == 0 || n_hi == 0) break;
      const double next = 0.5 * (lo / static_cast<double>(n_lo) + hi / static_cast<double>(n_hi));
      if (!(next != threshold)) break;
      threshold = next;
    }
    soft.resize(m.rows);
    for (std::size_t r = 0; r < m.rows; ++r) soft[r] = threshold - e[r];
    return soft;
  }

  const GrayTables& tables = gray_tables_for(num_tones);
  const auto tones = static_cast<std::size_t>(num_tones);
  if (m.cols < tones) {
    throw std::invalid_argument("magnitude matrix has " + std::to_string(m.cols) +
                                " columns, fewer than " + std::to_string(num_tones) + " tones");
  }
  const auto k = static_cast<std::size_t>(bits_per_symbol_for(num_tones));

  // Tone sets per bit position, looked up once per call: zeros[b] and ones[b] hold the tones
  // whose Gray-decoded bit b (most significant first) is 0 or 1.
  std::vector<std::vector<std::size_t>> zeros(k), ones(k);
  for (std::size_t b = 0; b < k; ++b) {
    for (std::size_t t = 0; t < tones; ++t) {
      (tables.bits_of_tone[t][b] == 0 ? zeros[b] : ones[b]).push_back(t);
    }
  }

  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  soft.resize(m.rows * k);
  for (std::size_t r = 0; r < m.rows; ++r) {
    const double* row = m.values.data() + r * m.cols;
    for (std::size_t b = 0; b < k; ++b) {
      double mz = kMinusInf;
      double mo = kMinusInf;
      for (std::size_t t : zeros[b]) {
        if (row[t] > mz) mz = row[t];
      }
      for (std::size_t t : ones[b]) {
        if (row[t] > mo) mo = row[t];
      }
      soft[r * k + b] = mz - mo;
    }
  }
  return soft;
}

}  // namespace velkor::dsp

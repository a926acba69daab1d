#include "velkor/dsp/frequency_offset.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "velkor/dsp/band_spectrum.hpp"
#include "velkor/dsp/tone_energy.hpp"
#include "velkor/errors.hpp"

namespace velkor::dsp {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The largest sine and cosine tables a fine search keeps (see the header).
constexpr std::size_t kMaxTableBytes = std::size_t{16} << 20;

// Calls visit(o) for o = start, start + step, start + 2 step, ... (by repeated addition) while
// o <= end, so that the upper end is scored despite rounding; stops early when visit returns
// false or where the grid no longer advances at the magnitude of o.
template <typename Visit>
void walk_grid(double start, double end, double step, Visit visit) {
  for (double o = start; o <= end; o += step) {
    if (!visit(o)) return;
    if (o + step == o) return;
  }
}

// The coarse grid over a spectrum of n points: bins of fs / n Hz, a tone's band reaching
// `half` bins (about 10 Hz, at least one bin) each side of the bin nearest tone + offset.
struct CoarseGrid {
  double bin;
  double step;
  long half;
  long top;  // bins: n / 2 + 1

  // Bins lo to hi - 1 of the band of tone f at offset o (none when lo >= hi).
  void band(double f, double o, long& lo, long& hi) const {
    const long c = std::lround((f + o) / bin);
    lo = std::max(0L, c - half);
    hi = std::min(c + half + 1, top);
  }
};

}  // namespace

double estimate_coarse_frequency_offset(const float* samples, std::size_t count,
                                        const WaveformConfig& config, double range_hz) {
  if (count == 0) return 0.0;
  // An infinite or NaN range has no grid to walk.
  if (!std::isfinite(range_hz)) return 0.0;

  const std::size_t n = detail::spectrum_length(count);
  CoarseGrid grid;
  grid.bin = config.sample_rate / static_cast<double>(n);
  grid.step = std::max(2.0, grid.bin);
  grid.half = std::lround(10.0 / grid.bin);
  if (grid.half < 2) grid.half = 1;
  grid.top = static_cast<long>(n / 2 + 1);
  const double end = range_hz + 0.5 * grid.step;
  if (end < -range_hz) return 0.0;

  // The bins the grid reads, and their magnitudes only.
  long first = grid.top;
  long last = 0;
  walk_grid(-range_hz, end, grid.step, [&](double o) {
    for (double f : config.tones_hz) {
      long lo;
      long hi;
      grid.band(f, o, lo, hi);
      if (lo >= hi) continue;
      first = std::min(first, lo);
      last = std::max(last, hi);
    }
    return true;
  });
  std::optional<detail::BandSpectrum> mag;
  if (first < last) {
    mag.emplace(samples, count, n, static_cast<std::size_t>(first), static_cast<std::size_t>(last));
  }

  double best_score = -std::numeric_limits<double>::infinity();
  double best_offset = -range_hz;
  walk_grid(-range_hz, end, grid.step, [&](double o) {
    double score = 0.0;
    for (double f : config.tones_hz) {
      long lo;
      long hi;
      grid.band(f, o, lo, hi);
      double band = 0.0;
      for (long k = lo; k < hi; ++k) band += (*mag)[static_cast<std::size_t>(k)];
      score += std::log(band + 1e-12);
    }
    if (score > best_score) {
      best_score = score;
      best_offset = o;
    }
    return true;
  });
  return best_offset;
}

FineOffsetSearch::FineOffsetSearch(const WaveformConfig& config, const std::vector<int>& preamble,
                                   double span_hz, double step_hz, double centre_hz)
    : FineOffsetSearch(config, preamble, span_hz, step_hz, centre_hz, Tables::kKept) {}

FineOffsetSearch::FineOffsetSearch(const WaveformConfig& config, const std::vector<int>& preamble,
                                   double span_hz, double step_hz, double centre_hz, Tables tables)
    : sample_rate_(config.sample_rate),
      sps_(static_cast<std::size_t>(std::max(config.samples_per_symbol(), 0))),
      symbols_(preamble.size()),
      start_(centre_hz - span_hz),
      end_(0.5 * step_hz + (span_hz + centre_hz)),
      step_(step_hz),
      centre_(centre_hz) {
  if (!(step_hz > 0.0 && step_hz < std::numeric_limits<double>::infinity())) {
    throw ConfigError("frequency resolution must be positive and finite");
  }

  // One table per tone the preamble uses (for on/off keying: tone 0, for its on symbols).
  const bool ook = config.num_tones == 1;
  const std::size_t tones = config.tones_hz.size();
  std::vector<std::size_t> table_of_tone(tones, kNone);
  table_of_.assign(symbols_, kNone);
  for (std::size_t i = 0; i < symbols_; ++i) {
    const int s = preamble[i];
    if (ook && (s == 0 || tones == 0)) continue;
    if (!ook && (s < 0 || static_cast<std::size_t>(s) >= tones)) {
      bad_symbol_ = "preamble symbol " + std::to_string(s) + " outside 0 to " +
                    std::to_string(static_cast<long>(tones) - 1);
      return;
    }
    const std::size_t t = ook ? 0 : static_cast<std::size_t>(s);
    if (table_of_tone[t] == kNone) {
      table_of_tone[t] = tone_hz_.size();
      tone_hz_.push_back(config.tones_hz[t]);
    }
    table_of_[i] = table_of_tone[t];
  }

  // The tables of every grid point, unless they would take more than kMaxTableBytes.
  if (tables == Tables::kRebuilt || end_ < start_) return;
  const std::size_t per_point = tone_hz_.size() * sps_;
  const std::size_t max_points = kMaxTableBytes / (sizeof(double) * (2 * per_point + 1));
  std::size_t points = 0;
  walk_grid(start_, end_, step_, [&](double) { return ++points <= max_points; });
  if (points > max_points) return;
  grid_.resize(points);
  points = 0;
  walk_grid(start_, end_, step_, [&](double o) {
    grid_[points++] = o;
    return true;
  });
  sin_.resize(grid_.size() * per_point);
  cos_.resize(grid_.size() * per_point);
  for (std::size_t g = 0; g < grid_.size(); ++g) {
    build_tables(grid_[g], sin_.data() + g * per_point, cos_.data() + g * per_point);
  }
  kept_ = true;
}

// For each used tone u, sin and cos of (j / fs) x ((f_u + o) x 2 pi), j = 0 to sps - 1, at
// tables + u x sps.
void FineOffsetSearch::build_tables(double offset_hz, double* sin_tables,
                                    double* cos_tables) const {
  for (std::size_t u = 0; u < tone_hz_.size(); ++u) {
    const double w = (tone_hz_[u] + offset_hz) * kTwoPi;
    double* s = sin_tables + u * sps_;
    double* c = cos_tables + u * sps_;
    for (std::size_t j = 0; j < sps_; ++j) {
      const double arg = (static_cast<double>(j) / sample_rate_) * w;
      s[j] = std::sin(arg);
      c[j] = std::cos(arg);
    }
  }
}

// The summed energy of every preamble symbol at its tone, in symbol order.
double FineOffsetSearch::score(const double* x, const double* sin_tables,
                               const double* cos_tables) const {
  double score = 0.0;
  for (std::size_t i = 0; i < symbols_; ++i) {
    const std::size_t u = table_of_[i];
    if (u == kNone) continue;
    score += detail::tone_energy(x + i * sps_, sin_tables + u * sps_, cos_tables + u * sps_, sps_);
  }
  return score;
}

double FineOffsetSearch::estimate(const float* samples, std::size_t count) const {
  if (count < sps_ * symbols_) return centre_;
  if (end_ < start_) return centre_;
  if (!bad_symbol_.empty()) throw std::invalid_argument(bad_symbol_);

  std::vector<double> x(sps_ * symbols_);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(samples[k]);

  double best_score = -std::numeric_limits<double>::infinity();
  double best_offset = start_;
  auto consider = [&](double o, double score) {
    if (score > best_score) {
      best_score = score;
      best_offset = o;
    }
  };
  const std::size_t per_point = tone_hz_.size() * sps_;
  if (kept_) {
    for (std::size_t g = 0; g < grid_.size(); ++g) {
      consider(grid_[g], score(x.data(), sin_.data() + g * per_point, cos_.data() + g * per_point));
    }
    return best_offset;
  }
  std::vector<double> sin_tables(per_point);
  std::vector<double> cos_tables(per_point);
  walk_grid(start_, end_, step_, [&](double o) {
    build_tables(o, sin_tables.data(), cos_tables.data());
    consider(o, score(x.data(), sin_tables.data(), cos_tables.data()));
    return true;
  });
  return best_offset;
}

double estimate_frequency_offset(const float* samples, std::size_t count,
                                 const WaveformConfig& config, const std::vector<int>& preamble,
                                 double span_hz, double step_hz, double centre_hz) {
  const FineOffsetSearch search(config, preamble, span_hz, step_hz, centre_hz,
                                FineOffsetSearch::Tables::kRebuilt);
  return search.estimate(samples, count);
}

}  // namespace velkor::dsp

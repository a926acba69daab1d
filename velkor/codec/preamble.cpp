#include "velkor/codec/preamble.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "velkor/dsp/quantile.hpp"
#include "velkor/dsp/waveform_config.hpp"

namespace velkor::codec {

namespace detail {

std::vector<int> generate_preamble(int num_tones, std::uint16_t lfsr_start) {
  const int k = dsp::bits_per_symbol_for(num_tones);
  const int m = dsp::num_symbols_for(num_tones);
  std::vector<int> symbols(kPreambleLength, 0);
  if (k == 0) return symbols;
  unsigned s = lfsr_start;
  for (std::size_t i = 0; i < kPreambleLength; ++i) {
    int v = 0;
    for (int b = 0; b < k; ++b) {
      const unsigned out = s & 1u;
      v = 2 * v + static_cast<int>(out);
      const unsigned fb = ((s >> 10) ^ (s >> 12) ^ (s >> 13) ^ (s >> 15)) & 1u;
      s = ((s >> 1) | (fb << 15)) & 0xFFFFu;
    }
    symbols[i] = v & (m - 1);
  }
  return symbols;
}

namespace {

// Scores the preamble against itself displaced by 1 to L-1 symbols, the rows displaced out
// of the window holding featureless energy (1/T in every tone, or half the on level for
// on/off keying): the level a correct detector sees one or more symbols off the true start.
double sidelobe_of(const std::vector<int>& p, int num_tones) {
  const std::size_t len = p.size();
  double result = 0.0;
  if (len <= 1) return result;
  if (num_tones >= 2) {
    const auto tones = static_cast<std::size_t>(num_tones);
    const double t = static_cast<double>(num_tones);
    std::vector<double> e(len * tones);
    for (std::size_t d = 1; d < len; ++d) {
      for (std::size_t j = 0; j < len; ++j) {
        double* row = e.data() + j * tones;
        if (j + d < len) {
          std::fill(row, row + tones, 0.0);
          row[static_cast<std::size_t>(p[j + d])] = 1.0;
        } else {
          std::fill(row, row + tones, 1.0 / t);
        }
      }
      double w = 0.0;
      for (double v : e) w += v;
      double matched = 0.0;
      for (std::size_t j = 0; j < len; ++j)
        matched += e[j * tones + static_cast<std::size_t>(p[j])];
      if (w > 0.0) result = std::max(result, std::fabs((matched * t - w) / (t - 1.0) / w));
    }
  } else if (num_tones == 1) {
    for (std::size_t d = 1; d < len; ++d) {
      double score = 0.0;
      double w = 0.0;
      for (std::size_t j = 0; j < len; ++j) {
        const double energy = j + d < len ? static_cast<double>(p[j + d]) : 0.5;
        score += (p[j] == 1 ? 1.0 : -1.0) * energy;
        w += energy;
      }
      if (w > 0.0) result = std::max(result, std::fabs(score / w));
    }
  }
  return result;
}

}  // namespace

double preamble_deterministic_sidelobe(int num_tones) {
  static std::mutex mutex;
  static std::map<int, double> cache;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = cache.find(num_tones);
    if (it != cache.end()) return it->second;
  }
  // Computed without the lock; preamble_for takes its own mutex.
  const double value = sidelobe_of(preamble_for(num_tones), num_tones);
  std::lock_guard<std::mutex> lock(mutex);
  cache[num_tones] = value;
  return value;
}

double preamble_deterministic_sidelobe(int num_tones, std::uint16_t lfsr_start) {
  return sidelobe_of(generate_preamble(num_tones, lfsr_start), num_tones);
}

}  // namespace detail

const std::vector<int>& preamble_for(int num_tones) {
  static std::mutex mutex;
  static std::map<int, std::vector<int>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(num_tones);
  if (it == cache.end()) {
    it = cache.emplace(num_tones, detail::generate_preamble(num_tones, kPreambleLfsrStart)).first;
  }
  return it->second;
}

std::vector<std::size_t> find_preamble_peaks(const dsp::Magnitudes& m,
                                             const std::vector<int>& preamble,
                                             const ModemConfig& /*config*/) {
  std::vector<std::size_t> peaks;
  const std::size_t len = preamble.size();
  const std::size_t rows = m.rows;
  const std::size_t nc = m.cols;
  if (rows < len) return peaks;
  // Degenerate inputs that would otherwise read outside the matrix: no preamble, no tone
  // column, too few values, or a preamble symbol with no column to measure it.
  if (len == 0 || nc == 0 || m.values.size() < rows * nc) return peaks;
  if (nc >= 2) {
    for (int s : preamble) {
      if (s < 0 || static_cast<std::size_t>(s) >= nc) return peaks;
    }
  }

  const double* v = m.values.data();
  std::vector<double> e(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    double sum = 0.0;
    for (std::size_t t = 0; t < nc; ++t) sum += v[r * nc + t];
    e[r] = sum;
  }

  const std::size_t n = rows - len + 1;
  std::vector<double> norm(n);
  const double ncd = static_cast<double>(nc);
  for (std::size_t i = 0; i < n; ++i) {
    double w = 0.0;
    for (std::size_t j = 0; j < len; ++j) w += e[i + j];
    double s = 0.0;
    if (nc == 1) {
      for (std::size_t j = 0; j < len; ++j) {
        const double x = v[i + j];
        s += preamble[j] == 1 ? x : -x;
      }
    } else {
      double matched = 0.0;
      for (std::size_t j = 0; j < len; ++j) {
        matched += v[(i + j) * nc + static_cast<std::size_t>(preamble[j])];
      }
      s = (ncd * matched - w) / (ncd - 1.0);
    }
    norm[i] = w > 1e-12 ? s / w : 0.0;
  }

  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    if (norm[i] > best) best = norm[i];
  }

  // Robust noise level: the lower part of the score distribution (where no preamble lies),
  // its median and its median absolute deviation.
  std::vector<double> sample;
  std::vector<double> work;
  sample.reserve(n);
  if (nc == 1) {
    work.resize(n);
    for (std::size_t i = 0; i < n; ++i) work[i] = std::fabs(norm[i]);
    const double qa = dsp::detail::quantile_in_place(work, 0.75);
    for (double x : norm) {
      if (std::fabs(x) <= qa) sample.push_back(x);
    }
  } else {
    const double p = std::max(1.0 - 2.0 / ncd, 0.25);
    work = norm;
    const double qn = dsp::detail::quantile_in_place(work, p);
    for (double x : norm) {
      if (x <= qn) sample.push_back(x);
    }
  }
  if (sample.size() < 4) return peaks;

  work = sample;
  const double med = dsp::detail::quantile_in_place(work, 0.5);
  for (std::size_t i = 0; i < sample.size(); ++i) work[i] = std::fabs(sample[i] - med);
  const double mad = dsp::detail::quantile_in_place(work, 0.5);
  const double sigma = std::max(1e-9, 2.9652 * mad);
  if (nc >= 2 && best < med + 6.0 * sigma) return peaks;

  // Threshold: never below the preamble's own sidelobe level, nor below the extreme value
  // that n candidates of pure noise reach (about sqrt(2 ln n) standard deviations, a score
  // of L symbols with nc - 1 degrees of freedom each).
  const double sl = detail::preamble_deterministic_sidelobe(static_cast<int>(nc));
  const double dof = nc >= 2 ? ncd - 1.0 : 1.0;
  const double ev = std::sqrt(2.0 * std::log(static_cast<double>(std::max<std::size_t>(n, 2)))) /
                    std::sqrt(dof * static_cast<double>(len));
  const double wmax = std::max(sl, ev);
  const double threshold = nc == 1 ? best * wmax : std::max(best * wmax, med + 5.0 * sigma);

  // Ranking by score, descending; of equal scores the later offset first. Only scores at or
  // above the threshold can be accepted (the walk below stops at the first one under it),
  // so only those are ranked; NaN scores never are.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) {
    if (norm[i] >= threshold) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&norm](std::size_t a, std::size_t b) {
    if (norm[a] != norm[b]) return norm[a] > norm[b];
    return a > b;
  });

  // Non-maximum suppression: an accepted offset claims every offset within L of it, and a
  // candidate whose own window touches a claimed offset is passed over.
  std::vector<char> claimed(n, 0);
  for (std::size_t c : order) {
    if (!(norm[c] >= threshold)) break;
    const std::size_t lo = c >= len ? c - len : 0;
    const std::size_t hi = std::min(c + len, n - 1);
    bool free = true;
    for (std::size_t i = lo; i <= hi; ++i) {
      if (claimed[i]) {
        free = false;
        break;
      }
    }
    if (!free) continue;
    peaks.push_back(c);
    std::fill(claimed.begin() + static_cast<std::ptrdiff_t>(lo),
              claimed.begin() + static_cast<std::ptrdiff_t>(hi) + 1, 1);
  }
  std::sort(peaks.begin(), peaks.end());
  return peaks;
}

std::vector<std::size_t> refine_on_off_peaks(const dsp::Magnitudes& m,
                                             const std::vector<int>& preamble,
                                             const std::vector<std::size_t>& peaks) {
  const std::size_t len = preamble.size();
  if (peaks.empty() || m.cols != 1 || m.rows < len || len == 0) return peaks;
  const std::size_t last = m.rows - len;  // the highest offset a whole preamble fits at
  const double* v = m.values.data();
  auto score = [&](std::size_t i) {
    double s = 0.0;
    for (std::size_t j = 0; j < len; ++j) s += preamble[j] == 1 ? v[i + j] : -v[i + j];
    return s;
  };
  std::vector<std::size_t> moved;
  std::vector<double> scores;
  for (const std::size_t c : peaks) {
    // The best offset within 2L rows (the detector's suppression reach: a true preamble is
    // either found or suppressed by a peak that near); of equal scores the one nearest c.
    std::size_t best = c;
    double best_score = score(c);
    for (std::size_t d = 1; d <= 2 * len; ++d) {
      for (const bool up : {false, true}) {
        if (!up && d > c) continue;
        const std::size_t i = up ? c + d : c - d;
        if (i > last) continue;
        const double s = score(i);
        if (s > best_score) {
          best_score = s;
          best = i;
        }
      }
    }
    if (!moved.empty() && best <= moved.back() + 2 * len) {
      if (best_score > scores.back()) {
        moved.back() = best;
        scores.back() = best_score;
      }
      continue;
    }
    moved.push_back(best);
    scores.push_back(best_score);
  }
  return moved;
}

}  // namespace velkor::codec

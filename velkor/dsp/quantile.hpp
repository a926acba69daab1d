#pragma once
// Linear-interpolation quantile between order statistics, shared by the on/off-keying soft
// bits and the preamble detector's noise estimate.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace velkor::dsp::detail {

// Sorts x in place (NaN first, so that a stray NaN cannot break the ordering) and returns
// the quantile at p: pos = p * (n - 1), interpolated between the entries at floor(pos) and
// ceil(pos). x must not be empty.
inline double quantile_in_place(std::vector<double>& x, double p) {
  std::sort(x.begin(), x.end(), [](double a, double b) {
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
    return a < b;
  });
  const double pos = p * static_cast<double>(x.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = static_cast<std::size_t>(std::ceil(pos));
  if (lo == hi) return x[lo];
  return x[lo] + (x[hi] - x[lo]) * (pos - static_cast<double>(lo));
}

}  // namespace velkor::dsp::detail

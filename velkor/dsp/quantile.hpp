#pragma once
// Linear-interpolation quantile between order statistics, shared by the on/off-keying soft
// bits and the preamble detector's noise estimate.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace velkor::dsp::detail {

// The quantile of x at p (0 <= p <= 1): pos = p * (n - 1), interpolated between the order
// statistics at floor(pos) and ceil(pos), NaN ordered first so that a stray NaN cannot break
// the ordering. x must not be empty. It is reordered, not sorted: only the two order
// statistics are selected (nth_element, then the least of the entries above), in linear time;
// the values stay, so x may be passed again for another p.
inline double quantile_in_place(std::vector<double>& x, double p) {
  const auto less = [](double a, double b) {
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
    return a < b;
  };
  const double pos = p * static_cast<double>(x.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = static_cast<std::size_t>(std::ceil(pos));
  const auto at = x.begin() + static_cast<std::ptrdiff_t>(lo);
  std::nth_element(x.begin(), at, x.end(), less);
  const double lower = *at;
  if (lo == hi) return lower;
  // After the selection everything past lo ranks at or above it: its least is entry hi.
  const double upper = *std::min_element(at + 1, x.end(), less);
  return lower + (upper - lower) * (pos - static_cast<double>(lo));
}

}  // namespace velkor::dsp::detail

#include "velkor/dsp/magnitudes.hpp"

#include <algorithm>

namespace velkor::dsp {

Magnitudes Magnitudes::slice(std::size_t start, std::size_t count) const {
  const std::size_t s = std::min(start, rows);
  Magnitudes out;
  out.rows = std::min(count, rows - s);
  out.cols = cols;
  const auto first = values.begin() + static_cast<std::ptrdiff_t>(s * cols);
  out.values.assign(first, first + static_cast<std::ptrdiff_t>(out.rows * cols));
  return out;
}

Magnitudes Magnitudes::pad(const Magnitudes& m, std::size_t n, bool front) {
  Magnitudes out;
  out.rows = m.rows + n;
  out.cols = m.cols;
  out.values.assign(out.rows * out.cols, 0.0);
  const std::size_t at = front ? n * m.cols : 0;
  std::copy(m.values.begin(), m.values.end(), out.values.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

}  // namespace velkor::dsp

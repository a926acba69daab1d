#pragma once
// The tone-energy matrix of a received buffer: one row per symbol period, one column per
// tone, row-major. Row r measures samples r * sps to r * sps + sps - 1 of the buffer it was
// computed from, so a row index is a symbol offset into that buffer.
#include <cstddef>
#include <vector>

namespace velkor::dsp {

struct Magnitudes {
  std::size_t rows = 0;        // symbol periods
  std::size_t cols = 0;        // tones; kept even when rows is 0
  std::vector<double> values;  // rows * cols energies; entry r * cols + t is tone t in row r

  // Energy of tone t in row r (no bounds check).
  double at(std::size_t r, std::size_t t) const { return values[r * cols + t]; }

  // Rows start to start + count - 1, clipped to the matrix: min(count, rows - s) rows from
  // s = min(start, rows) on, with the same column count.
  Magnitudes slice(std::size_t start, std::size_t count) const;

  // m with n zero rows added before it (front) or after it (!front).
  static Magnitudes pad(const Magnitudes& m, std::size_t n, bool front);
};

}  // namespace velkor::dsp

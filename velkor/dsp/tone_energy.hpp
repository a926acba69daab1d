#pragma once
// Energy of one tone over one symbol period: the squared magnitude of the correlation of the
// samples with the tone's cosine and sine, |sum x cos|^2 + |sum x sin|^2. The demodulator and
// the fine offset search both use it, with tables of the tone's cosine and sine computed once
// per call.
#include <cstddef>

namespace velkor::dsp::detail {

inline double tone_energy(const double* x, const double* sin_table, const double* cos_table,
                          std::size_t n) {
  double s_sum = 0.0;
  double c_sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    s_sum += x[j] * sin_table[j];
    c_sum += x[j] * cos_table[j];
  }
  return c_sum * c_sum + s_sum * s_sum;
}

}  // namespace velkor::dsp::detail

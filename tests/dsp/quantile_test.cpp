// The interpolated quantile of the on/off-keying soft bits and the preamble detector, against
// NumPy's sort run now: the order statistics at floor and ceil of p (n - 1), NaN ranked
// first, must be exactly those of a full sort.
#include "velkor/dsp/quantile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/numpy_reference.hpp"

namespace velkor::dsp::detail {
namespace {

// Prints q(x, p) for every p given, from x sorted by NumPy with its NaNs moved to the front.
constexpr const char* kNumpyQuantiles = R"(
import sys, math, numpy as np
x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float64)
s = np.concatenate([x[np.isnan(x)], np.sort(x[~np.isnan(x)])])
out = []
for p in (float(a) for a in sys.argv[1:]):
    pos = p * (len(s) - 1)
    lo, hi = math.floor(pos), math.ceil(pos)
    out.append(s[lo] if lo == hi else s[lo] + (s[hi] - s[lo]) * (pos - lo))
sys.stdout.buffer.write(np.array(out, dtype=np.float64).tobytes())
)";

TEST(Quantile, SameOrderStatisticsAsAFullSort) {
  // Sizes from one value up, many ties (values rounded to a coarse grid), NaNs among them,
  // and the probabilities the callers use; each vector is passed again for every p, as the
  // soft bits do for their 20% and 80% quantiles.
  struct Case {
    std::size_t size;
    double grid;  // values rounded to multiples of this (0: not rounded)
    std::size_t nans;
  };
  const Case cases[] = {{1, 0, 0},    {2, 0, 0},      {5, 0, 0},  {100, 0, 0},
                        {1001, 0, 0}, {1000, 0.5, 0}, {64, 0, 3}, {9, 0, 9}};
  const std::vector<double> ps = {0.0, 0.2, 0.25, 0.5, 0.75, 0.8, 0.875, 1.0};
  std::mt19937 rng(11);
  std::normal_distribution<double> normal(0.0, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.size << " values, grid " << c.grid << ", " << c.nans << " NaN");
    std::vector<double> x(c.size);
    for (double& v : x) v = c.grid > 0 ? std::round(normal(rng) / c.grid) * c.grid : normal(rng);
    for (std::size_t i = 0; i < c.nans; ++i) x[(7 * i) % c.size] = std::nan("");
    std::vector<std::string> args;
    for (double p : ps) args.push_back(std::to_string(p));
    const std::vector<double> ref = test::numpy_doubles(kNumpyQuantiles, args, test::raw_bytes(x));
    ASSERT_EQ(ref.size(), ps.size());
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const double got = quantile_in_place(x, ps[i]);
      if (std::isnan(ref[i])) {
        EXPECT_TRUE(std::isnan(got)) << "p " << ps[i];
      } else {
        EXPECT_EQ(got, ref[i]) << "p " << ps[i];
      }
    }
  }
}

}  // namespace
}  // namespace velkor::dsp::detail

// The coarse offset search's spectrum: the four-step real FFT, the band it unpacks and the
// choice of transform length, against NumPy's pocketfft and coreutils' factor, run now.
#include "velkor/dsp/band_spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mfsk_fixtures.hpp"
#include "tests/support/numpy_reference.hpp"
#include "tests/support/run_program.hpp"

namespace velkor::dsp::detail {
namespace {

constexpr const char* kNumpyBand = R"(
import sys, numpy as np
n, first, last = (int(a) for a in sys.argv[1:4])
x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(np.float64)
sys.stdout.buffer.write(np.abs(np.fft.rfft(x, n))[first:last].tobytes())
)";

TEST(BandSpectrum, AgreesWithNumpy) {
  // Each shape of the split n = n1 x n2: n1 = 1 (a prime), n1 below one batch of 16 columns
  // with a prime column length (2039), a power of two (rows padded apart), whole batches
  // and a remainder, odd and even lengths, zero padding (count < n), bands that start late,
  // end early or reach the Nyquist bin.
  struct Case {
    std::size_t n;
    std::size_t count;
    std::size_t first;
    std::size_t last;  // 0: n / 2 + 1
  };
  const Case cases[] = {
      {1, 1, 0, 0},
      {2, 2, 0, 0},
      {3, 3, 0, 0},
      {997, 997, 0, 0},
      {14273, 14273, 5, 0},
      {4096, 4096, 0, 0},
      {22280, 22280, 100, 5000},
      {30030, 29000, 1000, 9000},
      {120199, 120199, 0, 0},
      {98247, 98247, 0, 0},
      {262142, 262142, 0, 0},
      {1080000, 1080000, 12000, 240000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", count " << c.count);
    std::vector<float> x = test::white_noise(c.count, 0.3, 7);
    for (std::size_t j = 0; j < x.size(); ++j) x[j] += static_cast<float>(std::sin(0.37 * j));
    const std::size_t last = c.last == 0 ? c.n / 2 + 1 : c.last;
    const std::vector<double> ref = test::numpy_doubles(
        kNumpyBand, {std::to_string(c.n), std::to_string(c.first), std::to_string(last)},
        test::raw_bytes(x));
    ASSERT_EQ(ref.size(), last - c.first);
    // Rounding grows with log2(n) and with the largest value of the spectrum.
    const double largest = *std::max_element(ref.begin(), ref.end());
    const double tolerance = 8.0 * std::numeric_limits<double>::epsilon() *
                             std::log2(static_cast<double>(c.n) + 1.0) * largest;
    const BandSpectrum spectrum(x.data(), x.size(), c.n, c.first, last);
    for (std::size_t k = c.first; k < last; ++k) {
      ASSERT_NEAR(spectrum[k], ref[k - c.first], tolerance) << "bin " << k;
    }
  }
}

TEST(SpectrumLength, NextLengthWithoutAPrimeFactorAbove131071) {
  // Counts that qualify come back unchanged; the others move up to the next one that does.
  const std::size_t counts[] = {1,      2,      1021,   131071, 131072,  131101,
                                262142, 262147, 711120, 999983, 1080000, 1080007};
  for (std::size_t count : counts) {
    SCOPED_TRACE(count);
    const std::size_t n = spectrum_length(count);
    ASSERT_GE(n, count);
    ASSERT_LE(n, count + 1000);
    std::vector<std::string> argv{"factor"};
    for (std::size_t v = count; v <= n; ++v) argv.push_back(std::to_string(v));
    const test::ProgramResult r = test::run_program(argv);
    ASSERT_EQ(r.exit_status, 0);
    std::istringstream lines(r.out);
    std::string line;
    for (std::size_t v = count; v <= n; ++v) {
      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream fields(line.substr(line.find(':') + 1));
      std::size_t largest = 1;
      for (std::size_t p; fields >> p;) largest = std::max(largest, p);
      if (v < n) {
        EXPECT_GT(largest, kMaxTransformPrime) << v;
      } else {
        EXPECT_LE(largest, kMaxTransformPrime) << v;
      }
    }
  }
}

}  // namespace
}  // namespace velkor::dsp::detail

#include "velkor/dsp/demodulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/mfsk_fixtures.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/run_program.hpp"
#include "velkor/codec/baud_presets.hpp"
#include "velkor/dsp/gray.hpp"
#include "velkor/dsp/modulator.hpp"
#include "velkor/errors.hpp"

namespace velkor::dsp {
namespace {

constexpr int kToneCounts[] = {1, 2, 4, 8, 16};

TEST(DemodulateSoft, RowsCoverWholeSymbolsOnly) {
  const WaveformConfig c = *test::preset_waveform(300.0, 4);
  const std::vector<float> short_buffer(59, 0.5f);
  const Magnitudes none = demodulate_soft(short_buffer, c, 0.0);
  EXPECT_EQ(none.rows, 0u);
  EXPECT_EQ(none.cols, 4u);
  EXPECT_TRUE(none.values.empty());

  std::vector<float> y = modulate({2, 1}, c);
  const Magnitudes exact = demodulate_soft(y, c, 0.0);
  y.insert(y.end(), {9.0f, -9.0f, 9.0f, -9.0f, 9.0f});  // 2 * sps + 5 samples
  const Magnitudes padded = demodulate_soft(y, c, 0.0);
  EXPECT_EQ(padded.rows, 2u);
  EXPECT_EQ(padded.values, exact.values);

  const Magnitudes silent = demodulate_soft(std::vector<float>(600, 0.0f), c, 37.0);
  EXPECT_EQ(silent.values, std::vector<double>(40, 0.0));
}

// Energies against NumPy, run now: the same correlation computed independently in float64.
TEST(DemodulateSoft, AgreesWithNumpy) {
  const WaveformConfig c = *test::preset_waveform(300.0, 8);
  std::vector<float> y = modulate(test::random_symbols(40, 8, 3), c);
  test::add_white_noise(y, 0.05, 4);
  const double offset = -13.25;
  const Magnitudes m = demodulate_soft(y, c, offset);

  std::ostringstream script;
  script.precision(17);
  script << "import sys, numpy as np\n"
         << "x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(np.float64)\n"
         << "fs, sps, off = " << c.sample_rate << ", " << c.samples_per_symbol() << ", " << offset
         << "\n"
         << "tones = np.array([";
  for (double f : c.tones_hz) script << f << ",";
  script << "])\n"
         << "j = np.arange(sps) / fs\n"
         << "w = (tones + off) * 6.283185307179586\n"
         << "arg = j[None, :] * w[:, None]\n"
         << "rows = x[: (len(x) // sps) * sps].reshape(-1, sps)\n"
         << "i = rows @ np.sin(arg).T\n"
         << "q = rows @ np.cos(arg).T\n"
         << "for v in (q * q + i * i).ravel(): print(repr(float(v)))\n";
  std::string input(y.size() * sizeof(float), '\0');
  std::memcpy(input.data(), y.data(), input.size());
  const test::ProgramResult r = test::run_program({test::python3(), "-c", script.str()}, input);
  ASSERT_EQ(r.exit_status, 0);
  std::istringstream out(r.out);
  std::vector<double> ref;
  for (double v; out >> v;) ref.push_back(v);
  ASSERT_EQ(ref.size(), m.values.size());
  for (std::size_t k = 0; k < ref.size(); ++k) EXPECT_NEAR(m.values[k], ref[k], 1e-9) << k;
}

// Modulate a random stream and get every symbol back at zero offset, for every tone count and
// preset rate that fits below the Nyquist limit: the loudest column of each row is the tone
// sent, and the hard decisions of the soft bits are the bits sent.
TEST(DemodulateSoft, RoundTripOfEveryToneCountAndPresetRate) {
  int combinations = 0;
  for (const auto& [baud, preset] : baud_presets()) {
    for (int tones : kToneCounts) {
      const auto c = test::preset_waveform(baud, tones);
      if (!c) continue;
      ++combinations;
      SCOPED_TRACE(testing::Message() << baud << " baud, " << tones << " tones");
      const int k = bits_per_symbol_for(tones);
      std::vector<std::uint8_t> bits(static_cast<std::size_t>(k) * 400);
      const std::vector<int> coin = test::random_symbols(bits.size(), 2, 17);
      for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(coin[i]);
      const std::vector<int> symbols = bits_to_symbols(bits, tones);
      const Magnitudes m = demodulate_soft(modulate(symbols, *c), *c, 0.0);
      ASSERT_EQ(m.rows, symbols.size());
      ASSERT_EQ(m.cols, static_cast<std::size_t>(tones));
      if (tones >= 2) {
        for (std::size_t r = 0; r < m.rows; ++r) {
          std::size_t loudest = 0;
          for (std::size_t t = 1; t < m.cols; ++t) {
            if (m.at(r, t) > m.at(r, loudest)) loudest = t;
          }
          ASSERT_EQ(static_cast<int>(loudest), symbols[r]) << "row " << r;
        }
      }
      const std::vector<double> soft = soft_bits_from_magnitudes(m, tones);
      ASSERT_EQ(soft.size(), bits.size());
      for (std::size_t i = 0; i < bits.size(); ++i) {
        ASSERT_EQ(soft[i] < 0.0 ? 1 : 0, bits[i]) << "bit " << i;
      }
    }
  }
  // 45 and 300 baud take every tone count; 1200 baud stops below 16 tones.
  EXPECT_EQ(combinations, 14);
}

TEST(SoftBits, MaxLogValuesOfSeveralTones) {
  // Tone 2 carries value 3 (bits 11): both bits read -9.
  EXPECT_EQ(soft_bits_from_magnitudes({1, 4, {0, 0, 9, 0}}, 4), (std::vector<double>{-9, -9}));
  // A NaN energy never replaces the running maximum of its tone set.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(soft_bits_from_magnitudes({1, 4, {nan, 1, 2, 3}}, 4), (std::vector<double>{-2, 1}));
  EXPECT_TRUE(soft_bits_from_magnitudes({0, 4, {}}, 4).empty());
}

// Against the definition written through values rather than tones: for bit b, the largest
// energy among the tones carrying a value whose bit b is 0, minus that for bit 1.
TEST(SoftBits, MatchTheDefinitionThroughTheGrayCode) {
  for (int tones : {2, 4, 8, 16}) {
    const int k = bits_per_symbol_for(tones);
    const std::vector<int> draws = test::random_symbols(50 * tones, 1000, 5);
    Magnitudes m{50, static_cast<std::size_t>(tones), {}};
    for (int d : draws) m.values.push_back(d * 0.01);
    const std::vector<double> soft = soft_bits_from_magnitudes(m, tones);
    ASSERT_EQ(soft.size(), 50u * k);
    for (std::size_t r = 0; r < m.rows; ++r) {
      for (int b = 0; b < k; ++b) {
        double best[2] = {-1.0, -1.0};
        for (int v = 0; v < tones; ++v) {
          const int bit = (v >> (k - 1 - b)) & 1;
          best[bit] = std::max(best[bit], m.at(r, static_cast<std::size_t>(v ^ (v >> 1))));
        }
        EXPECT_EQ(soft[r * k + b], best[0] - best[1]) << tones << " tones, row " << r;
      }
    }
  }
}

TEST(SoftBits, OnOffKeyingThresholdsBetweenTheTwoLevels) {
  EXPECT_EQ(soft_bits_from_magnitudes({1, 1, {7.5}}, 1), (std::vector<double>{0.0}));
  // 20% quantile 0.8, 80% quantile 3.2: threshold 2 to start; the rows below average 1,
  // those above 3.5, so it settles at 2.25.
  EXPECT_EQ(soft_bits_from_magnitudes({5, 1, {4, 0, 3, 1, 2}}, 1),
            (std::vector<double>{-1.75, 2.25, -0.75, 1.25, 0.25}));
  // Mostly off (a short last block is mostly zero padding): both quantiles are quiet, but
  // the threshold still lies halfway to the on level, so no off symbol is an erasure.
  EXPECT_EQ(soft_bits_from_magnitudes({10, 1, {0, 0, 0, 0, 0, 0, 0, 8, 0, 0}}, 1),
            (std::vector<double>{4, 4, 4, 4, 4, 4, 4, -4, 4, 4}));
}

TEST(SoftBits, RejectsBadToneCountsAndNarrowMatrices) {
  EXPECT_THROW(soft_bits_from_magnitudes({1, 4, {1, 2, 3, 4}}, 3), ConfigError);
  EXPECT_THROW(soft_bits_from_magnitudes({1, 4, {1, 2, 3, 4}}, 0), ConfigError);
  EXPECT_THROW(soft_bits_from_magnitudes({1, 2, {1, 2}}, 4), std::invalid_argument);
  EXPECT_THROW(soft_bits_from_magnitudes({1, 0, {}}, 1), std::invalid_argument);
}

}  // namespace
}  // namespace velkor::dsp

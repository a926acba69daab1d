/*
 * Checks the waveform that modulate builds from a list of symbols. Most expected samples are
 * recomputed here from the configuration and compared for exact equality, so the order of the
 * floating-point operations matters. With several tones the phase carries over from one symbol to
 * the next; with a single tone the symbols switch a carrier that keeps running underneath.
 */
#include "velkor/dsp/modulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tests/support/mfsk_fixtures.hpp"

namespace velkor::dsp {
namespace {

constexpr double kTwoPi = 6.283185307179586;

WaveformConfig four_tones() { return *test::preset_waveform(300.0, 4); }

TEST(Modulate, LengthIsSamplesPerSymbolTimesSymbols) {
  const WaveformConfig c = four_tones();
  EXPECT_TRUE(modulate({}, c).empty());
  EXPECT_EQ(modulate({0, 3, 1}, c).size(), 3u * 60u);
  // A silent symbol takes as many samples as a sounding one, so 1, 0 gives 800 samples.
  EXPECT_EQ(modulate({1, 0}, *test::preset_waveform(45.0, 1)).size(), 2u * 400u);
}

// Continuous-phase FSK, sample by sample: the phase of sample j of symbol i is
// (j + 1) w_i + sum over earlier symbols of sps w, never reduced modulo 2 pi.
TEST(Modulate, ContinuousPhaseArithmeticIsExact) {
  for (int tones : {2, 4, 8, 16}) {
    SCOPED_TRACE(tones);
    const WaveformConfig c = *test::preset_waveform(300.0, tones);
    const std::vector<int> symbols = test::random_symbols(200, tones, 11);
    const std::vector<float> y = modulate(symbols, c);
    const int sps = c.samples_per_symbol();
    const double r = 1.0 / c.sample_rate;
    double phase = 0.0;
    std::size_t k = 0;
    for (int s : symbols) {
      // Keep this grouping: another order of the products may round differently, and the
      // comparison below has no tolerance.
      const double w = (c.tones_hz[s] * kTwoPi) * r;
      for (int j = 0; j < sps; ++j, ++k) {
        ASSERT_EQ(y[k], static_cast<float>(c.amplitude * std::sin((j + 1) * w + phase))) << k;
      }
      // The symbol's last sample had the angle sps * w + phase, so the next symbol starts exactly
      // one step of its own tone later.
      phase += w * sps;
    }
  }
}

TEST(Modulate, PhaseRunsOnAcrossSymbolsAndRestartsPerCall) {
  const WaveformConfig c = four_tones();
  const std::size_t sps = 60;
  const std::vector<float> ab = modulate({1, 3}, c);
  const std::vector<float> a = modulate({1}, c);
  const std::vector<float> b = modulate({3}, c);
  EXPECT_EQ(std::vector<float>(ab.begin(), ab.begin() + sps), a);
  // In one call the second symbol starts at phase sps * w(tone 1); alone it starts at 0.
  const double w1 = (c.tones_hz[1] * kTwoPi) / c.sample_rate;
  const double w3 = (c.tones_hz[3] * kTwoPi) / c.sample_rate;
  EXPECT_NEAR(ab[sps], c.amplitude * std::sin(w3 + sps * w1), 1e-6);
  EXPECT_NEAR(b[0], c.amplitude * std::sin(w3), 1e-6);
  // Shows that the two starting phases really give different samples; otherwise the checks above
  // could not tell them apart.
  EXPECT_GT(std::fabs(ab[sps] - b[0]), 1e-3);
}

TEST(Modulate, OnOffKeyingSwitchesOneRunningCarrier) {
  for (double baud : {45.0, 300.0, 1200.0}) {
    SCOPED_TRACE(baud);
    const WaveformConfig c = *test::preset_waveform(baud, 1);
    const std::size_t sps = static_cast<std::size_t>(c.samples_per_symbol());
    const std::vector<int> symbols{0, 1, 1, 0, 1, 0};
    const std::vector<float> keyed = modulate(symbols, c);
    // All ones keep the carrier on throughout. After a gap, keyed samples must equal it at the
    // same index, so silence has to advance the phase too.
    const std::vector<float> carrier = modulate(std::vector<int>(symbols.size(), 1), c);
    ASSERT_EQ(keyed.size(), carrier.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) {
      if (symbols[k / sps] == 1) {
        ASSERT_EQ(keyed[k], carrier[k]) << k;
      } else {
        ASSERT_EQ(keyed[k], 0.0f) << k;
      }
    }
    // The carrier itself: sin((k + 1) w) * A with w = r * (f * 2 pi).
    const double w = (1.0 / c.sample_rate) * (c.tones_hz[0] * kTwoPi);
    for (std::size_t k = 0; k < carrier.size(); ++k) {
      ASSERT_EQ(carrier[k], static_cast<float>(std::sin((k + 1.0) * w) * c.amplitude)) << k;
    }
  }
}

TEST(Modulate, RejectsSymbolsOutsideTheAlphabet) {
  EXPECT_THROW(modulate({0, 4}, four_tones()), std::invalid_argument);
  EXPECT_THROW(modulate({-1}, four_tones()), std::invalid_argument);
  EXPECT_THROW(modulate({2}, *test::preset_waveform(300.0, 1)), std::invalid_argument);
}

}  // namespace
}  // namespace velkor::dsp

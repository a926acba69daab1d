// The one-pass symbol timing scan: its unshifted energies are the demodulator's to the bit,
// each shift's score is the score of the demodulator's own energies on that shifted grid,
// and a recording that starts off the grid scores best at the shift that undoes it.
#include "velkor/dsp/symbol_timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "tests/support/mfsk_fixtures.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/dsp/modulator.hpp"

namespace velkor::dsp {
namespace {

// The score of a matrix computed directly: sum of row maxima over all energies (several
// tones), sum of squares over the sum (one tone).
double direct_score(const Magnitudes& m) {
  double peak = 0.0, total = 0.0;
  for (std::size_t r = 0; r < m.rows; ++r) {
    double row_max = 0.0;
    for (std::size_t t = 0; t < m.cols; ++t) {
      const double e = m.at(r, t);
      row_max = std::max(row_max, e);
      total += e;
      if (m.cols == 1) peak += e * e;
    }
    if (m.cols > 1) peak += row_max;
  }
  return total > 0.0 ? peak / total : 0.0;
}

std::vector<float> random_symbols_audio(const WaveformConfig& c, std::size_t symbols,
                                        std::size_t lead, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<int> s(symbols);
  const int alphabet = c.num_tones == 1 ? 2 : c.num_tones;
  for (int& v : s) v = static_cast<int>(gen() % static_cast<unsigned>(alphabet));
  std::vector<float> audio(lead, 0.0f);
  const std::vector<float> tx = modulate(s, c);
  audio.insert(audio.end(), tx.begin(), tx.end());
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (float& v : audio) v += noise(gen);
  return audio;
}

TEST(SymbolTiming, MatchesTheDemodulatorOnEveryShift) {
  for (const double baud : {45.0, 300.0, 1200.0}) {
    for (const int tones : {1, 2, 4}) {
      const WaveformConfig c = *test::preset_waveform(baud, tones);
      const std::size_t sps = static_cast<std::size_t>(c.samples_per_symbol());
      const std::vector<float> audio = random_symbols_audio(c, 300, 3 * sps / 8, 9);
      const double offset = 3.5;
      const TimingScan scan = scan_symbol_timing(audio.data(), audio.size(), c, offset);
      const Magnitudes direct = demodulate_soft(audio, c, offset);
      EXPECT_EQ(scan.energies.rows, direct.rows);
      EXPECT_EQ(scan.energies.values, direct.values) << baud << " baud, " << tones << " tones";
      std::size_t best = 0;
      for (std::size_t j = 0; j < scan.shift.size(); ++j) {
        EXPECT_EQ(scan.shift[j], j * sps / 8);
        ASSERT_TRUE(scan.measured[j]);
        const Magnitudes shifted =
            demodulate_soft(audio.data() + scan.shift[j], audio.size() - scan.shift[j], c, offset);
        EXPECT_NEAR(scan.score[j], direct_score(shifted), 1e-9 * direct_score(shifted))
            << baud << " baud, " << tones << " tones, shift " << j;
        if (scan.score[j] > scan.score[best]) best = j;
      }
      // 3/8 of a symbol of lead: the grid shifted by 3/8 lines up.
      EXPECT_EQ(best, 3u) << baud << " baud, " << tones << " tones";
    }
  }
}

TEST(SymbolTiming, ShortInputs) {
  const WaveformConfig c = *test::preset_waveform(300.0, 4);
  const std::vector<float> less_than_a_symbol(59, 0.5f);
  const TimingScan none = scan_symbol_timing(less_than_a_symbol.data(), 59, c, 0.0);
  EXPECT_EQ(none.energies.rows, 0u);
  EXPECT_EQ(none.energies.cols, 4u);
  EXPECT_FALSE(none.measured[0]);
  // One symbol and a little more: only the shifts that still fit a whole period count.
  const std::vector<float> audio(60 + 20, 0.5f);
  const TimingScan one = scan_symbol_timing(audio.data(), audio.size(), c, 0.0);
  EXPECT_EQ(one.energies.rows, 1u);
  for (std::size_t j = 0; j < one.shift.size(); ++j) {
    EXPECT_EQ(one.measured[j], one.shift[j] <= 20) << j;
  }
}

}  // namespace
}  // namespace velkor::dsp

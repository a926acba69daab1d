#include "velkor/codec/preamble.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/mfsk_fixtures.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/dsp/modulator.hpp"

namespace velkor::codec {
namespace {

constexpr int kToneCounts[] = {1, 2, 4, 8, 16};
constexpr std::size_t kL = kPreambleLength;
constexpr std::size_t kDataSymbols = 256;

const ModemConfig& any_config() {
  static const ModemConfig config{ModemConfig::Options{}};
  return config;
}

TEST(PreambleFor, ThirtyTwoSymbolsOfTheAlphabetFromOneCache) {
  for (int tones : kToneCounts) {
    SCOPED_TRACE(tones);
    const std::vector<int>& p = preamble_for(tones);
    EXPECT_EQ(&p, &preamble_for(tones));
    ASSERT_EQ(p.size(), kL);
    const int m = tones == 1 ? 2 : tones;
    for (int s : p) {
      EXPECT_GE(s, 0);
      EXPECT_LT(s, m);
    }
    EXPECT_EQ(p, detail::generate_preamble(tones, kPreambleLfsrStart));
  }
  EXPECT_EQ(preamble_for(0), std::vector<int>(kL, 0));
  EXPECT_EQ(preamble_for(-3), std::vector<int>(kL, 0));
}

TEST(PreambleFor, ToneCountsShareTheRegisterRun) {
  const std::vector<int>& two = preamble_for(2);
  const std::vector<int>& four = preamble_for(4);
  const std::vector<int>& one = preamble_for(1);
  EXPECT_EQ(one, two);  // one bit per symbol either way
  for (std::size_t j = 0; j < 16; ++j) {
    EXPECT_EQ(four[j], 2 * two[2 * j] + two[2 * j + 1]) << j;
  }
}

TEST(PreambleFor, StartValueKeepsTheRegisterAlive) {
  // Bits 10 to 15 feed back; with all of them zero the register runs dry within ten bits.
  EXPECT_NE(kPreambleLfsrStart & 0xFC00u, 0u);
  const std::vector<int> dry = detail::generate_preamble(1, 0x03FF);
  EXPECT_EQ(std::vector<int>(dry.begin(), dry.begin() + 10), std::vector<int>(10, 1));
  EXPECT_EQ(std::vector<int>(dry.begin() + 10, dry.end()), std::vector<int>(22, 0));
}

TEST(PreambleSidelobe, CachedValueMatchesTheChosenStart) {
  for (int tones : kToneCounts) {
    const double sl = detail::preamble_deterministic_sidelobe(tones);
    EXPECT_EQ(sl, detail::preamble_deterministic_sidelobe(tones, kPreambleLfsrStart));
    EXPECT_GT(sl, 0.0);
    EXPECT_LT(sl, 0.25) << tones;
  }
  EXPECT_NEAR(detail::preamble_deterministic_sidelobe(8), 0.200893, 1e-6);
  EXPECT_EQ(detail::preamble_deterministic_sidelobe(0), 0.0);
}

TEST(PreambleCaches, ConcurrentFirstUseAgrees) {
  // Runs on cold caches: each test runs in its own process.
  constexpr int kThreads = 10;
  std::vector<const std::vector<int>*> refs(kThreads * 5);
  std::vector<double> sidelobes(kThreads * 5);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &refs, &sidelobes] {
      for (int j = 0; j < 5; ++j) {
        const int k = (i + j) % 5;
        // Half the threads start with the sidelobe, which takes the preamble lock inside.
        if (i % 2 == 0) {
          sidelobes[i * 5 + k] = detail::preamble_deterministic_sidelobe(kToneCounts[k]);
          refs[i * 5 + k] = &preamble_for(kToneCounts[k]);
        } else {
          refs[i * 5 + k] = &preamble_for(kToneCounts[k]);
          sidelobes[i * 5 + k] = detail::preamble_deterministic_sidelobe(kToneCounts[k]);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < 5; ++k) {
    const int tones = kToneCounts[k];
    const double expected = detail::preamble_deterministic_sidelobe(tones, kPreambleLfsrStart);
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(refs[i * 5 + k], &preamble_for(tones));
      EXPECT_EQ(sidelobes[i * 5 + k], expected);
    }
    EXPECT_EQ(preamble_for(tones), detail::generate_preamble(tones, kPreambleLfsrStart));
  }
}

// Tone energies of noise, then block copies (preamble + 256 data symbols) at the given row
// offsets, demodulated at 300 baud. rows: total symbol periods.
dsp::Magnitudes copies_in_noise(int tones, std::size_t rows, const std::vector<std::size_t>& at,
                                std::size_t data_symbols = kDataSymbols, std::uint32_t seed = 1) {
  const dsp::WaveformConfig c = *test::preset_waveform(300.0, tones);
  const auto sps = static_cast<std::size_t>(c.samples_per_symbol());
  std::vector<float> y(rows * sps, 0.0f);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::vector<float> copy =
        dsp::modulate(test::block_copy_symbols(tones, data_symbols, seed + 100 * k), c);
    for (std::size_t i = 0; i < copy.size() && at[k] * sps + i < y.size(); ++i) {
      y[at[k] * sps + i] = copy[i];
    }
  }
  test::add_white_noise(y, 0.25, seed);
  return dsp::demodulate_soft(y, c, 0.0);
}

TEST(FindPreamblePeaks, FindsOneCleanCopyInNoiseWhereverItStarts) {
  for (int tones : kToneCounts) {
    for (std::size_t lead : {0, 5, 77}) {
      SCOPED_TRACE(testing::Message() << tones << " tones, copy at row " << lead);
      const dsp::Magnitudes m = copies_in_noise(tones, lead + kL + kDataSymbols + 50, {lead});
      EXPECT_EQ(find_preamble_peaks(m, preamble_for(tones), any_config()),
                std::vector<std::size_t>{lead});
    }
    // A copy and the closing preamble that ends the buffer: o + L = rows.
    SCOPED_TRACE(testing::Message() << tones << " tones, closing preamble");
    const std::size_t closing = 10 + kL + kDataSymbols;
    const dsp::Magnitudes m = copies_in_noise(tones, closing + kL, {10, closing});
    EXPECT_EQ(find_preamble_peaks(m, preamble_for(tones), any_config()),
              (std::vector<std::size_t>{10, closing}));
  }
}

TEST(FindPreamblePeaks, FindsSeveralCopies) {
  const std::size_t copy = kL + kDataSymbols;  // 288 rows apart
  for (int tones : kToneCounts) {
    SCOPED_TRACE(tones);
    const std::vector<std::size_t> at{20, 20 + copy, 20 + 2 * copy, 20 + 3 * copy};
    // Three block copies back to back and the lone closing preamble.
    const dsp::Magnitudes m = copies_in_noise(tones, 20 + 3 * copy + kL + 30, at);
    EXPECT_EQ(find_preamble_peaks(m, preamble_for(tones), any_config()), at);
  }
}

// Background: every tone holds 1 + 0.2 u energy (u uniform), a score near 0.
dsp::Magnitudes flat_background(std::size_t rows, std::size_t cols, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  dsp::Magnitudes m{rows, cols, std::vector<double>(rows * cols)};
  for (double& v : m.values) v = 1.0 + 0.2 * u(rng);
  return m;
}

// Writes the pattern of preamble p at row o: a fraction alpha of each row's energy 4 in the
// prescribed tone, the rest spread evenly over the other tones (score (4 alpha - 1) / 3).
void put_preamble(dsp::Magnitudes& m, const std::vector<int>& p, std::size_t o, double alpha) {
  for (std::size_t j = 0; j < p.size(); ++j) {
    for (std::size_t t = 0; t < m.cols; ++t) {
      m.values[(o + j) * m.cols + t] =
          static_cast<int>(t) == p[j] ? 4.0 * alpha : 4.0 * (1.0 - alpha) / (m.cols - 1);
    }
  }
}

TEST(FindPreamblePeaks, ThresholdFollowsTheBestScore) {
  // With 569 candidates the threshold is best * sqrt(2 ln 569) / sqrt(3 * 32) = 0.364 * best.
  const std::vector<int>& p = preamble_for(4);
  struct Case {
    double alpha;
    std::vector<std::size_t> peaks;
  };
  const Case cases[] = {{0.8, {50, 400}}, {0.4, {50}}};
  for (const Case& c : cases) {
    dsp::Magnitudes m = flat_background(600, 4, 9);
    put_preamble(m, p, 50, 1.0);
    put_preamble(m, p, 400, c.alpha);
    EXPECT_EQ(find_preamble_peaks(m, p, any_config()), c.peaks) << c.alpha;
  }
}

TEST(FindPreamblePeaks, OfTwoEqualScoresTheLaterOffsetWins) {
  // A preamble of period 10 laid over 42 rows matches perfectly at rows 100 and 110.
  std::vector<int> p(kL);
  for (std::size_t j = 0; j < kL; ++j) p[j] = static_cast<int>((j * 7 / 3) % 4);
  dsp::Magnitudes m = flat_background(400, 4, 3);
  for (std::size_t r = 100; r < 142; ++r) {
    for (std::size_t t = 0; t < 4; ++t) {
      m.values[r * 4 + t] = static_cast<int>(t) == p[(r - 100) % 10] ? 1.0 : 0.0;
    }
  }
  // The period of p: make p[j] depend on j mod 10 only.
  for (std::size_t j = 10; j < kL; ++j) p[j] = p[j % 10];
  EXPECT_EQ(find_preamble_peaks(m, p, any_config()), std::vector<std::size_t>{110});
}

TEST(FindPreamblePeaks, PureNoiseWithSeveralTonesGivesNothing) {
  for (int tones : {2, 4, 8, 16}) {
    const dsp::Magnitudes m = copies_in_noise(tones, 1000, {});
    EXPECT_TRUE(find_preamble_peaks(m, preamble_for(tones), any_config()).empty()) << tones;
  }
}

TEST(FindPreamblePeaks, DegenerateInputs) {
  const std::vector<int>& p4 = preamble_for(4);
  dsp::Magnitudes perfect34 = flat_background(34, 4, 1);
  put_preamble(perfect34, p4, 0, 1.0);
  std::vector<int> out_of_range = p4;
  out_of_range[3] = 4;
  struct Case {
    const char* name;
    dsp::Magnitudes m;
    std::vector<int> preamble;
    std::vector<std::size_t> peaks;
  };
  const Case cases[] = {
      {"fewer rows than preamble symbols", flat_background(20, 4, 1), p4, {}},
      {"34 rows: 3 candidates, too few noise values", perfect34, p4, {}},
      {"all-zero matrix, 4 tones", dsp::Magnitudes{200, 4, std::vector<double>(800)}, p4, {}},
      // Every norm and the threshold are 0: accepted from the highest offset down, 65 apart.
      {"all-zero matrix, one column",
       dsp::Magnitudes{200, 1, std::vector<double>(200)},
       preamble_for(1),
       {38, 103, 168}},
      {"empty preamble", flat_background(200, 4, 1), {}, {}},
      {"no columns", dsp::Magnitudes{200, 0, {}}, p4, {}},
      {"preamble symbol without a column", flat_background(200, 4, 1), out_of_range, {}},
      {"no rows", dsp::Magnitudes{0, 4, {}}, p4, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_preamble_peaks(c.m, c.preamble, any_config()), c.peaks) << c.name;
  }
}

}  // namespace
}  // namespace velkor::codec

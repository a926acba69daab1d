/*
 * Checks the mapping between bit groups and tone indices in both directions, and the shared tables
 * behind it. The tables are examined first as plain data, then through bits_to_symbols and
 * symbols_to_bits with fixed vectors and random round trips. Rejected input is pinned down to the
 * exception type and, for bits_to_symbols, the text. The last test asks for the tables from
 * several threads and compares addresses, so gray_tables_for has to hand out one lasting object
 * per tone count.
 */
#include "velkor/dsp/gray.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "velkor/dsp/waveform_config.hpp"
#include "velkor/errors.hpp"

namespace velkor::dsp {
namespace {

constexpr int kToneCounts[] = {1, 2, 4, 8, 16};

TEST(GrayTables, ConsecutiveValuesDifferInOneToneBitAndTablesAreInverse) {
  for (int tones : kToneCounts) {
    SCOPED_TRACE(tones);
    const GrayTables& t = gray_tables_for(tones);
    // A single tone still carries two symbol values, 0 and 1, so its tables have 2 entries, like
    // those for two tones.
    const int m = tones == 1 ? 2 : tones;
    const int k = bits_per_symbol_for(tones);
    ASSERT_EQ(t.tone_of_value.size(), static_cast<std::size_t>(m));
    ASSERT_EQ(t.bits_of_tone.size(), static_cast<std::size_t>(m));
    for (int v = 0; v < m; ++v) {
      const int tone = t.tone_of_value[v];
      ASSERT_GE(tone, 0);
      ASSERT_LT(tone, m);
      // bits_of_tone of the carrying tone spells v, most significant bit first.
      const auto& bits = t.bits_of_tone[tone];
      ASSERT_EQ(bits.size(), static_cast<std::size_t>(k));
      int back = 0;
      // The first bit ends up most significant: 1, 1, 0 builds 1, then 3, then 6.
      for (auto b : bits) back = back * 2 + b;
      EXPECT_EQ(back, v);
    }
    // Consecutive values ride on tones whose indices differ in one bit.
    for (int v = 0; v + 1 < m; ++v) {
      // A power of two has one set bit, which x & (x - 1) clears. Values 1 and 2 ride on tones 1
      // and 3, so x is 2 and 2 & 1 is 0.
      const int x = t.tone_of_value[v] ^ t.tone_of_value[v + 1];
      EXPECT_TRUE(x != 0 && (x & (x - 1)) == 0) << "values " << v << " and " << v + 1;
    }
  }
  EXPECT_EQ(gray_tables_for(1).tone_of_value, (std::vector<int>{0, 1}));
  EXPECT_EQ(&gray_tables_for(8), &gray_tables_for(8));
}

TEST(BitsToSymbols, MapsBitGroupsThroughTheGrayCode) {
  // The pairs are the values 0, 1, 2, 3, and v ^ (v >> 1) turns them into tones 0, 1, 3, 2.
  EXPECT_EQ(bits_to_symbols({0, 0, 0, 1, 1, 0, 1, 1}, 4), (std::vector<int>{0, 1, 3, 2}));
  EXPECT_EQ(bits_to_symbols({1, 0, 1, 1}, 1), (std::vector<int>{1, 0, 1, 1}));
  // 1110 is 14, and 14 ^ 7 gives 9; 0001 is 1, and 1 ^ 0 gives 1.
  EXPECT_EQ(bits_to_symbols({1, 1, 1, 0, 0, 0, 0, 1}, 16), (std::vector<int>{9, 1}));
  EXPECT_TRUE(bits_to_symbols({}, 8).empty());
  // Only bit 0 of each byte is read.
  EXPECT_EQ(bits_to_symbols({0xFE, 0x03}, 4), (std::vector<int>{1}));
}

TEST(BitsToSymbols, SymbolsToBitsUndoesIt) {
  std::mt19937 rng(7);
  for (int tones : kToneCounts) {
    const int k = bits_per_symbol_for(tones);
    // 300 whole symbols keep the bit count a multiple of k, whatever the tone count.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(k) * 300);
    for (auto& b : bits) b = static_cast<std::uint8_t>(rng() & 1);
    EXPECT_EQ(symbols_to_bits(bits_to_symbols(bits, tones), tones), bits) << tones;
  }
}

struct ErrorCase {
  std::size_t bit_count;
  int tones;
  bool config_error;  // else std::invalid_argument
  const char* message;
};

TEST(BitsToSymbols, RejectsBadCountsInOrder) {
  const ErrorCase cases[] = {
      {7, 4, false, "bit count 7 not a multiple of 2"},
      {10, 8, false, "bit count 10 not a multiple of 3"},
      // The bit count is judged before an invalid tone count of 1 or more...
      {3, 6, false, "bit count 3 not a multiple of 2"},
      {4, 6, true, "num_tones must be 1 or a power of 2 >= 2, got 6"},
      // ...but a count below 1 is rejected at once.
      {3, 0, true, "num_tones must be 1 or a power of 2 >= 2, got 0"},
      {0, -4, true, "num_tones must be 1 or a power of 2 >= 2, got -4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::vector<std::uint8_t> bits(c.bit_count, 1);
    try {
      bits_to_symbols(bits, c.tones);
      ADD_FAILURE() << "no exception";
    } catch (const ConfigError& e) {
      // Both handlers check the flag, so the right text under the wrong exception type still
      // fails.
      EXPECT_TRUE(c.config_error);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.config_error);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(GrayTables, InvalidToneCountsAndSymbols) {
  for (int tones : {0, 3, 12, -1}) {
    EXPECT_THROW(gray_tables_for(tones), ConfigError) << tones;
    EXPECT_THROW(symbols_to_bits({0}, tones), ConfigError) << tones;
  }
  EXPECT_THROW(symbols_to_bits({0, 4}, 4), std::invalid_argument);
  EXPECT_THROW(symbols_to_bits({-1}, 2), std::invalid_argument);
  // One tone has the symbols 0 and 1, so 2 is already out of range.
  EXPECT_THROW(symbols_to_bits({2}, 1), std::invalid_argument);
}

TEST(GrayTables, ConcurrentFirstUseBuildsOneTablePerToneCount) {
  // Runs on a cold cache: each test runs in its own process.
  constexpr int kThreads = 8;
  // One slot per thread and tone count: the threads write to different elements and need no lock.
  std::vector<const GrayTables*> seen(kThreads * 5);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &seen] {
      for (int j = 0; j < 5; ++j) {
        const int tones = kToneCounts[(i + j) % 5];
        // The slot follows the tone count, not the loop step, so column j below holds one tone
        // count for all threads. Thread 3 at step 4 asks for index 7 % 5 = 2, which is 4 tones,
        // and writes slot 17.
        seen[i * 5 + (i + j) % 5] = &gray_tables_for(tones);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int j = 0; j < 5; ++j) {
    const GrayTables* first = &gray_tables_for(kToneCounts[j]);
    const int k = bits_per_symbol_for(kToneCounts[j]);
    for (int v = 0; v < (kToneCounts[j] == 1 ? 2 : kToneCounts[j]); ++v) {
      EXPECT_EQ(first->tone_of_value[v], v ^ (v >> 1));
      EXPECT_EQ(first->bits_of_tone[v ^ (v >> 1)].size(), static_cast<std::size_t>(k));
    }
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i * 5 + j], first);
  }
}

}  // namespace
}  // namespace velkor::dsp

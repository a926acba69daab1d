/*
 * Checks PythonRandom in two ways. The first test builds text scripts, a seed followed by
 * operations, and passes them to a helper that compares the results with a reference. The other
 * tests call the class directly for refusals and edge cases, and use a second generator with the
 * same seed to see which words a call consumed.
 */
#include "velkor/rng/python_random.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/rng_reference.hpp"

namespace velkor::rng {
namespace {

const unsigned long long kSeeds[] = {
    0ULL,
    1ULL,
    4294967295ULL,            // 2^32 - 1: one key word
    4294967296ULL,            // 2^32: two key words
    18446744073709551615ULL,  // 2^64 - 1
    9223372036854775813ULL,   // 2^63 + 5
    12345678901234567890ULL,
    42ULL,
};

std::string python_case(unsigned long long seed, const std::string& ops) {
  return "python " + std::to_string(seed) + " " + ops;
}

TEST(PythonRandom, OutputsMatchCPython) {
  std::vector<std::string> cases;
  for (unsigned long long seed : kSeeds) {
    // 1300 words: two regenerations of the state.
    cases.push_back(python_case(seed, "u32 1300"));
    cases.push_back(python_case(seed, "random 1000"));
    std::string bits;
    // Widths up to 32 take one 32-bit word and wider ones take two, so 32 and 33 sit on either
    // side of that step.
    for (int k : {1, 2, 7, 31, 32, 33, 40, 63, 64}) bits += "bits 60 " + std::to_string(k) + " ";
    cases.push_back(python_case(seed, bits));
    std::string below;
    // 2147483649 is 2^31 + 1, so about half of all 32-bit draws lie outside the range and the
    // retry path runs often.
    for (const char* n : {"1", "2", "3", "6", "7", "1000", "2147483649", "4294967296", "4294967297",
                          "9223372036854775809", "18446744073709551615"}) {
      below += std::string("below 60 ") + n + " ";
    }
    cases.push_back(python_case(seed, below));
    // The widest range, -2^63 to 2^63 - 1, holds 2^64 values, a count that does not fit in 64
    // bits.
    cases.push_back(python_case(
        seed,
        "randint 200 1 6 randint 50 -5 5 randint 50 -10 -3 randint 30 0 9223372036854775807 "
        "randint 30 -9223372036854775808 9223372036854775807 randint 5 7 7"));
    cases.push_back(python_case(seed, "choices 200 0102030405 choices 20 ff choices 1 0a0b"));
    cases.push_back(python_case(seed, "choice 200 0102030405 choice 20 ff choice 100 000102"));
    // The operations share one generator, so one that draws a word too many or too few shifts all
    // results after it.
    cases.push_back(python_case(seed, "random 3 u32 5 choice 3 616263 bits 2 33 random 1"));
  }
  std::string population;
  for (int i = 0; i < 256; ++i) {
    const char* hex = "0123456789abcdef";
    population += hex[i >> 4];
    population += hex[i & 15];
  }
  cases.push_back(python_case(77, "choices 500 " + population + " choice 500 " + population));
  velkor::test::expect_rng_cases_match_reference(cases);
}

TEST(PythonRandom, GetrandbitsRejectsWidthsOutsideOneTo64) {
  PythonRandom r(1);
  for (int k : {0, 65, -1}) {
    try {
      r.getrandbits(k);
      ADD_FAILURE() << "no exception for k = " << k;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "getrandbits supports 1..64 bits");
    }
  }
}

TEST(PythonRandom, WideGetrandbitsPutsTheFirstWordLow) {
  PythonRandom r(5);
  PythonRandom words(5);
  const std::uint64_t v = r.getrandbits(40);
  const std::uint64_t low = words.genrand_uint32();
  // 40 bits are 32 + 8: the second word gives its top 8 bits, hence the shift by 24.
  const std::uint64_t high = words.genrand_uint32() >> 24;
  EXPECT_EQ(v, (high << 32) | low);
}

TEST(PythonRandom, RandbelowZeroDrawsNothing) {
  PythonRandom r(3);
  PythonRandom untouched(3);
  EXPECT_EQ(r.randbelow(0), 0u);
  EXPECT_EQ(r.genrand_uint32(), untouched.genrand_uint32());
}

TEST(PythonRandom, EmptyPopulationsAndRangesAreRefused) {
  PythonRandom r(3);
  EXPECT_TRUE(r.choices({}, 0).empty());
  EXPECT_THROW(r.choices({}, 1), std::invalid_argument);
  EXPECT_THROW(r.choice({}), std::invalid_argument);
  EXPECT_THROW(r.randint(5, 4), std::invalid_argument);
  // Same seed, fresh state: equal next words show that the refused calls above drew nothing.
  PythonRandom untouched(3);
  EXPECT_EQ(r.genrand_uint32(), untouched.genrand_uint32());
}

}  // namespace
}  // namespace velkor::rng

#include "velkor/rng/numpy_generator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/rng_reference.hpp"
#include "tests/support/run_program.hpp"

namespace velkor::rng {
namespace {

// The seeds of the byte-identical on-air sequences, the edges of the one- and two-word
// SeedSequence entropy, and a few large ones.
const unsigned long long kSeeds[] = {
    0ULL,
    1ULL,
    4294967295ULL,            // 2^32 - 1: the largest one-word entropy
    4294967296ULL,            // 2^32: the smallest two-word entropy
    18446744073709551615ULL,  // 2^64 - 1
    9223372036854775813ULL,   // 2^63 + 5
    12345678901234567890ULL,
    0x9E3779B97F4A7C15ULL,
    42ULL,
};

std::string numpy_case(unsigned long long seed, const std::string& ops) {
  return "numpy " + std::to_string(seed) + " " + ops;
}

TEST(NumpyGenerator, RawAndDoubleOutputsMatchNumpy) {
  std::vector<std::string> cases;
  for (unsigned long long seed : kSeeds) {
    cases.push_back(numpy_case(seed, "raw 1000"));
    cases.push_back(numpy_case(seed, "double 1000"));
    // The 32-bit output keeps the high half for the next 32-bit call; 64-bit draws pass it by.
    cases.push_back(numpy_case(seed, "u32 3 raw 2 u32 1 double 1 u32 2 bounded 3 7 u32 1"));
  }
  velkor::test::expect_rng_cases_match_reference(cases);
}

TEST(NumpyGenerator, PermutationMatchesNumpy) {
  const int sizes[] = {0, 1, 2, 3, 10, 100, 255, 256, 257, 511, 999, 1000};
  std::vector<std::string> cases;
  for (unsigned long long seed : kSeeds) {
    for (int n : sizes) cases.push_back(numpy_case(seed, "perm " + std::to_string(n)));
    // Several permutations from one generator, after a buffered half was left behind.
    cases.push_back(numpy_case(seed, "u32 1 perm 288 perm 513 u32 1 perm 7"));
  }
  velkor::test::expect_rng_cases_match_reference(cases);
}

TEST(NumpyGenerator, BoundedMatchesNumpyIntegers) {
  // Small ranges, powers of two and their neighbours, and ranges near 2^32 where Lemire's
  // rejection is frequent (2^31 + 1 rejects almost half of all draws).
  const unsigned long long bounds[] = {
      2,    3,     5,          6,          7,          100,        255,        256,
      1000, 65537, 2147483647, 2147483648, 2147483649, 3221225472, 4294967295, 4294967296};
  std::vector<std::string> cases;
  for (unsigned long long seed : kSeeds) {
    std::string ops;
    for (unsigned long long n : bounds) ops += "bounded 301 " + std::to_string(n) + " ";
    cases.push_back(numpy_case(seed, ops));
  }
  velkor::test::expect_rng_cases_match_reference(cases);
}

// Enough draws that every layer is taken dozens of times and the tail several times.
constexpr int kNormalDraws = 40000;

TEST(NumpyGenerator, StandardNormalMatchesNumpy) {
  std::vector<std::string> cases;
  for (unsigned long long seed : kSeeds) {
    cases.push_back(numpy_case(seed, "normal " + std::to_string(kNormalDraws)));
  }
  cases.push_back(numpy_case(7, "u32 1 normal 100 u32 1 double 1 normal 100"));
  velkor::test::expect_rng_cases_match_reference(cases);
}

TEST(NumpyGenerator, ZigguratTablesMatchNumpyAtEveryLayerBoundary) {
  // A difference of one unit in ki or one ulp in fi changes a draw only with a probability
  // near 2^-52, far beyond what sampled draws can show; NumPy is instead driven with chosen
  // 64-bit outputs right at each layer's acceptance boundary and at the uniform draw where
  // each wedge test flips.
  const velkor::test::ProgramResult tables = velkor::test::run_program(
      {velkor::test::build_dir() + "/tests/rng/rng_dump", "--ziggurat-tables"});
  ASSERT_EQ(tables.exit_status, 0);
  const velkor::test::ProgramResult check = velkor::test::run_program(
      {velkor::test::python3(), velkor::test::source_dir() + "/tests/rng/rng_reference.py",
       "--check-ziggurat"},
      tables.out);
  ASSERT_EQ(check.exit_status, 0);
  EXPECT_EQ(check.out, "");
}

TEST(NumpyGenerator, StandardNormalDrawsReachTheTail) {
  // The comparison above is only as strong as the branches its draws take: the tail beyond
  // r = 3.654152885361009 and the wedges (whose draws consume a further double).
  int tail = 0;
  for (unsigned long long seed : kSeeds) {
    NumpyGenerator g(seed);
    for (int i = 0; i < kNormalDraws; ++i) {
      if (std::fabs(g.standard_normal()) > 3.654152885361009) ++tail;
    }
  }
  EXPECT_GE(tail, 20);
}

TEST(NumpyGenerator, BytesMatchNumpy) {
  std::vector<std::string> cases;
  for (unsigned long long seed : kSeeds) {
    for (int n : {0, 1, 3, 7, 8, 9, 100, 1001}) {
      cases.push_back(numpy_case(seed, "bytes " + std::to_string(n)));
    }
    // Lengths that use whole 64-bit outputs' worth of 32-bit words, so that NumPy's
    // Generator.bytes leaves no buffered half between the calls either.
    cases.push_back(numpy_case(seed, "bytes 8 bytes 5 bytes 16 bytes 7 raw 1"));
  }
  velkor::test::expect_rng_cases_match_reference(cases);
}

TEST(NumpyGenerator, BytesNeitherUseNorChangeTheBufferedHalf) {
  NumpyGenerator g(3);
  NumpyGenerator copy = g;
  const std::uint32_t low = g.next_uint32();
  (void)copy.next_uint64();
  const std::vector<std::uint8_t> b = g.bytes(3);
  const std::uint64_t v = copy.next_uint64();
  EXPECT_EQ(
      b, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v >> 16)}));
  NumpyGenerator first(3);
  EXPECT_EQ(low, first.next_uint32());
  (void)first.next_uint64();
  EXPECT_EQ(g.next_uint32(), first.next_uint32());  // the high half of the first output
}

TEST(NumpyGenerator, TwoUint32CallsSplitOneUint64) {
  NumpyGenerator a(99);
  NumpyGenerator b(99);
  const std::uint64_t v = b.next_uint64();
  EXPECT_EQ(a.next_uint32(), static_cast<std::uint32_t>(v));
  EXPECT_EQ(a.next_uint32(), static_cast<std::uint32_t>(v >> 32));
  EXPECT_EQ(a.next_uint64(), b.next_uint64());
}

TEST(NumpyGenerator, SmallBoundsAndEmptyPermutationsDrawNothing) {
  NumpyGenerator g(5);
  NumpyGenerator untouched(5);
  EXPECT_EQ(g.bounded(0), 0u);
  EXPECT_EQ(g.bounded(1), 0u);
  EXPECT_TRUE(g.permutation(0).empty());
  EXPECT_EQ(g.permutation(1), std::vector<int>{0});
  EXPECT_EQ(g.next_uint64(), untouched.next_uint64());
}

TEST(NumpyGenerator, BoundedAtTwoPow32IsAPlain32BitDraw) {
  NumpyGenerator g(11);
  NumpyGenerator plain(11);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.bounded(4294967296ULL), plain.next_uint32());
}

TEST(NumpyGenerator, BoundedAboveTwoPow32Throws) {
  NumpyGenerator g(11);
  for (unsigned long long n : {4294967297ULL, 18446744073709551615ULL}) {
    try {
      g.bounded(n);
      ADD_FAILURE() << "no exception for " << n;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "bounded() above 2^32 is not needed by the modem");
    }
  }
}

TEST(NumpyGenerator, MaskedBoundedStaysInRange) {
  NumpyGenerator g(21);
  NumpyGenerator plain(21);
  // The full 32-bit range needs no rejection: the draw itself.
  EXPECT_EQ(g.masked_bounded(0xFFFFFFFFu), plain.next_uint32());
  for (std::uint32_t max : {1u, 2u, 5u, 1000u, 0x80000000u}) {
    std::uint32_t top = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t v = g.masked_bounded(max);
      ASSERT_LE(v, max);
      if (v > top) top = v;
    }
    if (max <= 1000u) {
      EXPECT_EQ(top, max);
    }
  }
}

TEST(NumpyGenerator, CopiesContinueIndependently) {
  NumpyGenerator a(8);
  (void)a.next_uint32();
  NumpyGenerator b = a;
  const std::uint32_t from_a = a.next_uint32();
  EXPECT_EQ(b.next_uint32(), from_a);
  EXPECT_EQ(a.permutation(50), b.permutation(50));
}

}  // namespace
}  // namespace velkor::rng

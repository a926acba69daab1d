/*
 * Checks the bit interleaver from its public calls down to the cached permutations. interleave
 * pads with zeros to a multiple of rows times cols, then reorders by a permutation chosen by phase
 * and padded length; deinterleave_soft undoes this on soft values and returns the first n. The
 * permutations must equal those of NumPy's generator for the same seed. The cache is shared within
 * the process, so the tests compare its size with a count taken earlier, not with a fixed number.
 */
#include "velkor/interleaver/interleaver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/allocation_counter.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/run_program.hpp"

namespace velkor::interleaver {
namespace {

using Bits = std::vector<std::uint8_t>;

// Blocks of 8 * 32 = 256, so the 460 bits used in many tests are padded to 512.
const InterleaverConfig kModem{8, 32};

Bits random_bits(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bits bits(n);
  for (auto& b : bits) b = static_cast<std::uint8_t>(rng() & 1u);
  return bits;
}

std::vector<double> to_soft(const Bits& bits) {
  std::vector<double> soft(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) soft[i] = bits[i] ? -1.0 : 1.0;
  return soft;
}

// Reading stops at the first token that is not a number, so a malformed line shows up as a wrong
// count.
std::vector<std::uint32_t> parse_indices(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::uint32_t> out;
  std::uint32_t v = 0;
  while (in >> v) out.push_back(v);
  return out;
}

TEST(Interleaver, HasThirtyTwoPhasesTakenModuloTheCycle) {
  EXPECT_EQ(cycle_size(), 32u);
  const Bits bits = random_bits(460, 1);
  EXPECT_EQ(interleave(bits, kModem, 33), interleave(bits, kModem, 1));
  // 32 * 7 + 5 leaves 5 after whole cycles, so a running counter can serve as the phase.
  EXPECT_EQ(interleave(bits, kModem, 32 * 7 + 5), interleave(bits, kModem, 5));
  EXPECT_EQ(detail::seed_for_phase(33), detail::seed_for_phase(1));
}

TEST(Interleaver, PadsToTheConfiguredMultiple) {
  struct Case {
    std::size_t length;
    InterleaverConfig config;
    std::size_t expected;
  };
  // A zero row or column count turns padding off, so 460 stays 460. With blocks of 4 * 5 = 20, 460
  // is 23 whole blocks and stays, while 461 grows to 480.
  const Case cases[] = {
      {460, kModem, 512}, {0, kModem, 0},      {256, kModem, 256},
      {257, kModem, 512}, {460, {0, 32}, 460}, {460, {8, 0}, 460},
      {5, {0, 0}, 5},     {460, {4, 5}, 460},  {461, {4, 5}, 480},
  };
  for (const Case& c : cases) {
    const Bits bits = random_bits(c.length, c.length);
    const Bits out = interleave(bits, c.config, 3);
    EXPECT_EQ(out.size(), c.expected)
        << c.length << " bits, " << c.config.rows << " x " << c.config.cols;
    // Only moved: the ones are those of the input, the padding adds zeros.
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0u),
              std::accumulate(bits.begin(), bits.end(), 0u));
  }
}

TEST(Interleaver, MovesValuesUnchanged) {
  // 256 distinct byte values under the permutation of length 256: out[i] = forward[i].
  Bits values(256);
  // Each value equals its index, so every output element names the position it came from and can
  // be compared with forward directly. 256 is also one whole block, so no padding gets in.
  std::iota(values.begin(), values.end(), 0);
  const Bits out = interleave(values, kModem, 9);
  const InterleaverPermutation& perm = detail::permutation_for(9, 256);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(out[i], perm.forward[i]) << "index " << i;
}

TEST(Interleaver, DeinterleaveRestoresTheOrderForEveryPhase) {
  const Bits bits = random_bits(460, 2);
  std::vector<double> expected = to_soft(bits);
  for (std::size_t phase = 0; phase < cycle_size(); ++phase) {
    // The stream has 512 values; asking for 460 back drops the padding, wherever the permutation
    // had put it.
    const std::vector<double> received = to_soft(interleave(bits, kModem, phase));
    EXPECT_EQ(deinterleave_soft(received, kModem, 460, phase), expected) << "phase " << phase;
  }
}

TEST(Interleaver, DeinterleaveUnderAnotherPhaseScramblesTheOrder) {
  std::vector<double> ramp(512);
  // Each value of the ramp is its own position, so two results are equal only if both phases read
  // the same positions in the same order.
  std::iota(ramp.begin(), ramp.end(), 0.0);
  for (std::size_t phase = 0; phase < cycle_size(); ++phase) {
    const std::vector<double> own = deinterleave_soft(ramp, kModem, 460, phase);
    const std::vector<double> other =
        deinterleave_soft(ramp, kModem, 460, (phase + 1) % cycle_size());
    EXPECT_NE(own, other) << "phase " << phase;
  }
}

TEST(Interleaver, DeinterleaveNeedsThePaddedLengthAndIgnoresTheRest) {
  const std::size_t before = detail::permutation_cache_size();
  try {
    // 511 would cover the 460 wanted values, but padding may have moved any of them to the last
    // position, so the full 512 are required.
    deinterleave_soft(std::vector<double>(511, 1.0), kModem, 460, 4);
    ADD_FAILURE() << "511 values accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "soft stream length 511 shorter than padded target 512");
  }
  try {
    // With padding off the target is n itself, so an empty stream is one value short.
    deinterleave_soft({}, {0, 0}, 1, 0);
    ADD_FAILURE() << "0 values accepted for n = 1";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "soft stream length 0 shorter than padded target 1");
  }
  EXPECT_EQ(detail::permutation_cache_size(), before) << "a failed call filled the cache";

  const Bits bits = random_bits(460, 3);
  std::vector<double> received = to_soft(interleave(bits, kModem, 4));
  // NaN equals nothing, not even itself, so a single value taken from position 512 or later would
  // fail the comparison below.
  received.resize(600, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(deinterleave_soft(received, kModem, 460, 4), to_soft(bits));
  EXPECT_TRUE(deinterleave_soft({}, kModem, 0, 4).empty());
}

TEST(Interleaver, PermutationsEqualNumpyDefaultRng) {
  // Keep these in the same order as the loop in the script: output lines are paired with phases by
  // position.
  const std::size_t phases[] = {0, 1, 17, 31};
  const std::size_t kLength = 512;
  std::ostringstream script;
  // Python recomputes the seed by itself and prints it ahead of the permutation, so a line holds 1
  // + 512 numbers and checks seed_for_phase as well.
  script << "import numpy as np\n"
         << "base, mult = " << kInterleaverSeedBase << ", " << kInterleaverSeedMultiplier << "\n"
         << "for p in (0, 1, 17, 31):\n"
         << "    seed = base ^ ((p * mult) & 0xFFFFFFFF)\n"
         << "    print(seed, *np.random.default_rng(seed).permutation(" << kLength << "))\n";
  const test::ProgramResult numpy_run = test::run_program({test::python3(), "-c", script.str()});
  ASSERT_EQ(numpy_run.exit_status, 0);
  std::istringstream lines(numpy_run.out);
  for (const std::size_t p : phases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "no NumPy output for phase " << p;
    std::vector<std::uint32_t> numpy = parse_indices(line);
    ASSERT_EQ(numpy.size(), kLength + 1);
    EXPECT_EQ(detail::seed_for_phase(p), numpy.front()) << "phase " << p;
    // Without the seed in front, the indices line up with forward.
    numpy.erase(numpy.begin());
    const InterleaverPermutation& perm = detail::permutation_for(p, kLength);
    EXPECT_EQ(perm.forward, numpy) << "phase " << p;
    for (std::size_t i = 0; i < kLength; ++i) ASSERT_EQ(perm.inverse[perm.forward[i]], i);
  }
}

TEST(InterleaverCache, WarmCallsAllocateOnlyTheirResult) {
  const Bits bits = random_bits(460, 4);
  const std::vector<double> soft(512, 1.0);
  interleave(bits, kModem, 12);  // fills the cache entry of (12, 512)
  std::size_t before = test::allocations();
  const Bits out = interleave(bits, kModem, 12);
  EXPECT_EQ(test::allocations() - before, 1u);
  before = test::allocations();
  // Phase 44 reduces to 12 and 460 pads to 512, so this call finds the entry that interleave made:
  // both directions share it.
  const std::vector<double> back = deinterleave_soft(soft, kModem, 460, 12 + 32);
  EXPECT_EQ(test::allocations() - before, 1u);
}

TEST(InterleaverCache, ReturnsTheSameEntryForTheSameKey) {
  const InterleaverPermutation& first = detail::permutation_for(6, 768);
  // Taken after the first lookup, which may itself add an entry.
  const std::size_t size = detail::permutation_cache_size();
  EXPECT_EQ(&detail::permutation_for(6, 768), &first);
  EXPECT_EQ(detail::permutation_cache_size(), size);
  // Phase and length both belong to the key, so a change in either gives another entry.
  EXPECT_NE(&detail::permutation_for(7, 768), &first);
  EXPECT_NE(&detail::permutation_for(6, 1024), &first);
}

TEST(InterleaverCache, ConcurrentFirstUseCreatesOneEntry) {
  // Keys no other test uses, so the cache is cold for them.
  constexpr std::size_t kLength = 4096 + 256;
  constexpr int kThreads = 8;
  const std::size_t before = detail::permutation_cache_size();
  std::vector<const InterleaverPermutation*> seen(kThreads, nullptr);
  std::vector<std::vector<double>> results(kThreads);
  std::vector<double> ramp(kLength);
  std::iota(ramp.begin(), ramp.end(), 0.0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while threads run; what is captured by
    // reference lives until after the joins.
    threads.emplace_back([&, i] {
      // Start together, so that the first lookups overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // The threads pass 21, 53, 85 and so on, which all reduce to 21, so they compete for one
      // entry.
      results[i] = deinterleave_soft(ramp, kModem, kLength, 21 + 32 * i);
      seen[i] = &detail::permutation_for(21, kLength);
    });
  }
  for (std::thread& t : threads) t.join();
  // Eight overlapping first lookups may add only one entry, and the loop below checks that every
  // thread got that same object.
  EXPECT_EQ(detail::permutation_cache_size(), before + 1);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]) << "thread " << i;
    EXPECT_EQ(results[i], results[0]) << "thread " << i;
  }
}

}  // namespace
}  // namespace velkor::interleaver

#pragma once
// A bit-exact port of NumPy's default generator: SeedSequence seeding followed by PCG64
// (XSL-RR output on a 128-bit LCG). The interleaver permutations and the pilot tones that go
// on air come from it, so every sender and receiver must reproduce NumPy's numbers exactly.
//
// Threads: a generator is a plain value owned by one thread; every operation changes it.
// Copies continue the same sequence independently.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor::rng {

class NumpyGenerator {
 public:
  // Same sequence as numpy.random.default_rng(seed).
  explicit NumpyGenerator(unsigned long long seed);

  // One PCG64 step: the bit generator's 64-bit output.
  std::uint64_t next_uint64();
  // The bit generator's 32-bit output: the low half of a fresh 64-bit output, and on the next
  // call its buffered high half.
  std::uint32_t next_uint32();
  // Uniform in [0, 1) from the top 53 bits of one 64-bit output (Generator.random()).
  double next_double();
  // Uniform integer in [0, n), as Generator.integers(0, n) for 2 <= n <= 2^32; 0 without a
  // draw for n < 2. Throws std::invalid_argument for n > 2^32.
  unsigned long long bounded(unsigned long long n);
  // Uniform integer in [0, max] by masked rejection on 32-bit draws.
  std::uint32_t masked_bounded(std::uint32_t max);
  // A random permutation of 0 .. n-1, as Generator.permutation(n).
  std::vector<int> permutation(std::size_t n);
  // One standard normal deviate by the 256-layer ziggurat, as Generator.standard_normal().
  double standard_normal();
  // n random bytes: successive 64-bit outputs, least significant byte first; the unused
  // bytes of the last output are dropped.
  std::vector<std::uint8_t> bytes(std::size_t n);

 private:
  __extension__ typedef unsigned __int128 uint128;

  uint128 pcg_state = 0;             // LCG state, modulo 2^128
  uint128 pcg_increment = 0;         // LCG increment, always odd
  std::uint32_t buffered_upper = 0;  // high half of the last 64-bit output, for next_uint32
  bool has_buffered = false;         // buffered_upper is valid
};

}  // namespace velkor::rng

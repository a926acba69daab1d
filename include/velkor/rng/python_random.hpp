#pragma once
// A bit-exact port of CPython's random.Random for integer seeds: MT19937 seeded by
// init_by_array with the seed's 32-bit words.
//
// Threads: a generator is a plain value owned by one thread; every operation changes it.
#include <cstdint>
#include <vector>

namespace velkor::rng {

class PythonRandom {
 public:
  // Same sequence as random.Random(seed).
  explicit PythonRandom(unsigned long long seed);

  // Regenerates all 624 state words.
  void twist();
  // Next tempered 32-bit output.
  std::uint32_t genrand_uint32();
  // Uniform in [0, 1) from 53 bits of two outputs (random.random()).
  double random();
  // k random bits, 1 <= k <= 64 (random.getrandbits(k)); throws std::invalid_argument
  // otherwise.
  std::uint64_t getrandbits(int k);
  // Uniform integer in [0, n) by rejection on getrandbits(bit length of n); 0 without a draw
  // for n = 0.
  unsigned long long randbelow(unsigned long long n);
  // Uniform integer in [a, b] (random.randint(a, b)); needs a <= b.
  long long randint(long long a, long long b);
  // k picks with replacement (random.choices(population, k=k)); population non-empty when
  // k > 0.
  std::vector<std::uint8_t> choices(const std::vector<std::uint8_t>& population, std::size_t k);
  // One element (random.choice(population)); population non-empty.
  std::uint8_t choice(const std::vector<std::uint8_t>& population);

 private:
  static constexpr int kStateWords = 624;

  std::uint32_t mt[kStateWords];  // MT19937 state
  int mti = kStateWords;          // next word to temper; kStateWords: twist first
};

}  // namespace velkor::rng

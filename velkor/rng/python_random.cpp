/*
 * Draws the same numbers as CPython's random module for a non-negative integer seed, using the
 * Mersenne Twister. The constructor spreads the seed over the state words in mt, twist()
 * regenerates them as a block, and genrand_uint32() hands them out one at a time through the index
 * mti. The other draws are built on genrand_uint32(), so the number and order of words each one
 * takes is part of the result: one extra draw shifts every later value.
 */
#include "velkor/rng/python_random.hpp"

#include <cmath>
#include <stdexcept>

namespace velkor::rng {
namespace {

constexpr int kN = 624;
constexpr int kM = 397;  // offset of the word mixed into each regenerated word
constexpr std::uint32_t kMatrixA = 0x9908b0df;
constexpr std::uint32_t kUpperMask = 0x80000000;
constexpr std::uint32_t kLowerMask = 0x7fffffff;

// Position of the highest set bit, counted from 1: 8 gives 4, and 0 gives 0.
int bit_length(unsigned long long n) {
  int k = 0;
  while (n != 0) {
    ++k;
    n >>= 1;
  }
  return k;
}

}  // namespace

PythonRandom::PythonRandom(unsigned long long seed) {
  // init_genrand(19650218)
  mt[0] = 19650218u;
  for (int i = 1; i < kN; ++i) {
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }

  // init_by_array with the seed's 32-bit words, least significant first ({0} for seed 0).
  std::uint32_t key[2];
  int key_length = 0;
  do {
    key[key_length++] = static_cast<std::uint32_t>(seed);
    seed >>= 32;
  } while (seed != 0);

  int i = 1;
  int j = 0;
  // The key has at most two words, so this runs 624 rounds. Starting at i = 1, it wraps once and
  // ends with i = 2, where the next loop carries on.
  for (int k = kN > key_length ? kN : key_length; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] +
            static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    // Copying the last word to mt[0] lets the round at i = 1 read it as its predecessor.
    if (i >= kN) {
      mt[0] = mt[kN - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (int k = kN - 1; k > 0; --k) {
    mt[i] =
        (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt[0] = mt[kN - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;  // a non-zero state is assured
  // Marks the block as used up, so the first draw runs twist().
  mti = kN;
}

// Works in place in ascending order: from k = 227 on, the word kM ahead wraps to index 0 and has
// already been regenerated.
void PythonRandom::twist() {
  for (int k = 0; k < kN; ++k) {
    const std::uint32_t y = (mt[k] & kUpperMask) | (mt[(k + 1) % kN] & kLowerMask);
    mt[k] = mt[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  }
  mti = 0;
}

std::uint32_t PythonRandom::genrand_uint32() {
  if (mti >= kN) twist();
  std::uint32_t y = mt[mti++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// a * 2^26 + b is a 53-bit integer; dividing by 2^53 gives a value in [0, 1).
double PythonRandom::random() {
  const std::uint32_t a = genrand_uint32() >> 5;  // 27 bits
  const std::uint32_t b = genrand_uint32() >> 6;  // 26 bits
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::uint64_t PythonRandom::getrandbits(int k) {
  if (k < 1 || k > 64) throw std::invalid_argument("getrandbits supports 1..64 bits");
  if (k <= 32) return genrand_uint32() >> (32 - k);
  // Words are filled least significant first; the last one keeps its top bits.
  const std::uint64_t low = genrand_uint32();
  // For k = 40 the shift is 24, which leaves 8 high bits above the 32 low ones.
  const std::uint64_t high = genrand_uint32() >> (64 - k);
  return (high << 32) | low;
}

unsigned long long PythonRandom::randbelow(unsigned long long n) {
  if (n == 0) return 0;
  // The width is that of n, not n - 1: n = 8 draws 4 bits and rejects 8 to 15. A narrower draw
  // would leave CPython's sequence.
  const int k = bit_length(n);
  unsigned long long r;
  do {
    r = getrandbits(k);
  } while (r >= n);
  return r;
}

long long PythonRandom::randint(long long a, long long b) {
  if (a > b) throw std::invalid_argument("randint() needs a <= b");
  // Unsigned arithmetic avoids signed overflow: -3 to 5 gives 9, and the full range wraps to 0.
  const unsigned long long c =
      static_cast<unsigned long long>(b) - static_cast<unsigned long long>(a) + 1u;
  unsigned long long r;
  if (c == 0) {
    // The whole 64-bit range: the width 2^64 has 65 bits, so CPython draws 65 bits (three
    // words, the last one's top bit) and rejects values of 2^64 and above.
    std::uint64_t top;
    do {
      const std::uint64_t low = genrand_uint32();
      const std::uint64_t high = genrand_uint32();
      top = genrand_uint32() >> 31;
      r = (high << 32) | low;
    } while (top != 0);
  } else {
    r = randbelow(c);
  }
  return static_cast<long long>(static_cast<unsigned long long>(a) + r);
}

std::vector<std::uint8_t> PythonRandom::choices(const std::vector<std::uint8_t>& population,
                                                std::size_t k) {
  std::vector<std::uint8_t> out;
  if (k == 0) return out;
  if (population.empty()) throw std::invalid_argument("Cannot choose from an empty sequence");
  out.reserve(k);
  const double n = static_cast<double>(population.size());
  for (std::size_t i = 0; i < k; ++i) {
    // random() stays below 1, so the index stays below the size. This takes two words per element,
    // whereas choice() rejects through randbelow(), so the two are not interchangeable.
    out.push_back(population[static_cast<std::size_t>(std::floor(random() * n))]);
  }
  return out;
}

std::uint8_t PythonRandom::choice(const std::vector<std::uint8_t>& population) {
  if (population.empty()) throw std::invalid_argument("Cannot choose from an empty sequence");
  return population[randbelow(population.size())];
}

}  // namespace velkor::rng

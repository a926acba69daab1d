#include "velkor/rng/numpy_generator.hpp"

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "velkor/rng/ziggurat_tables.hpp"

namespace velkor::rng {
namespace {

__extension__ typedef unsigned __int128 uint128;

// ---- SeedSequence ---------------------------------------------------------------------
// The entropy is hashed into a pool of four 32-bit words, every word mixed into every other,
// and the output words are hashed out of the pool again. All arithmetic is modulo 2^32.
constexpr std::uint32_t kInitA = 0x43b0d7e5;
constexpr std::uint32_t kMultA = 0x931e8875;
constexpr std::uint32_t kInitB = 0x8b51f9dd;
constexpr std::uint32_t kMultB = 0x58f38ded;
constexpr std::uint32_t kMixMultL = 0xca01f9dd;
constexpr std::uint32_t kMixMultR = 0x4973f715;
constexpr int kXShift = 16;  // half the bits of a 32-bit word
constexpr std::size_t kPoolSize = 4;

std::uint32_t hashmix(std::uint32_t value, std::uint32_t& hash_const) {
  value ^= hash_const;
  hash_const *= kMultA;
  value *= hash_const;
  value ^= value >> kXShift;
  return value;
}

std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
  std::uint32_t result = kMixMultL * x - kMixMultR * y;
  result ^= result >> kXShift;
  return result;
}

// The four 64-bit words SeedSequence(seed).generate_state(4, uint64) gives.
std::array<std::uint64_t, 4> seed_sequence_state(unsigned long long seed) {
  // Entropy: the seed's 32-bit words, least significant first; 0 is the single word 0.
  std::uint32_t entropy[2];
  std::size_t entropy_len = 0;
  do {
    entropy[entropy_len++] = static_cast<std::uint32_t>(seed);
    seed >>= 32;
  } while (seed != 0);

  std::uint32_t pool[kPoolSize];
  std::uint32_t hash_const = kInitA;
  for (std::size_t i = 0; i < kPoolSize; ++i) {
    pool[i] = hashmix(i < entropy_len ? entropy[i] : 0u, hash_const);
  }
  for (std::size_t src = 0; src < kPoolSize; ++src) {
    for (std::size_t dst = 0; dst < kPoolSize; ++dst) {
      if (src != dst) pool[dst] = mix(pool[dst], hashmix(pool[src], hash_const));
    }
  }
  // A 64-bit seed has at most two entropy words, so none is left beyond the pool.

  std::uint32_t words[8];
  std::uint32_t out_const = kInitB;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint32_t v = pool[i % kPoolSize];
    v ^= out_const;
    out_const *= kMultB;
    v *= out_const;
    v ^= v >> kXShift;
    words[i] = v;
  }
  std::array<std::uint64_t, 4> state;
  for (std::size_t i = 0; i < 4; ++i) {
    state[i] = static_cast<std::uint64_t>(words[2 * i]) |
               (static_cast<std::uint64_t>(words[2 * i + 1]) << 32);
  }
  return state;
}

// ---- PCG64 ------------------------------------------------------------------------------
// The published 128-bit LCG multiplier of PCG.
constexpr uint128 kPcgMultiplier =
    (static_cast<uint128>(0x2360ed051fc65da4ULL) << 64) | 0x4385df649fccf645ULL;

// ---- Ziggurat -----------------------------------------------------------------------------
// The tail beyond the base layer's right edge r, and 1 / r.
constexpr double kZigR = 3.654152885361009;
constexpr double kZigInvR = 0.2736612373297583;

std::uint32_t mask_of(std::uint32_t max) {
  std::uint32_t mask = max;
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  return mask;
}

}  // namespace

NumpyGenerator::NumpyGenerator(unsigned long long seed) {
  const std::array<std::uint64_t, 4> w = seed_sequence_state(seed);
  const uint128 initial_state = (static_cast<uint128>(w[0]) << 64) | w[1];
  const uint128 sequence = (static_cast<uint128>(w[2]) << 64) | w[3];
  pcg_increment = (sequence << 1) | 1u;
  pcg_state = 0;
  pcg_state = pcg_state * kPcgMultiplier + pcg_increment;
  pcg_state += initial_state;
  pcg_state = pcg_state * kPcgMultiplier + pcg_increment;
  has_buffered = false;
}

std::uint64_t NumpyGenerator::next_uint64() {
  pcg_state = pcg_state * kPcgMultiplier + pcg_increment;
  const std::uint64_t high = static_cast<std::uint64_t>(pcg_state >> 64);
  const std::uint64_t low = static_cast<std::uint64_t>(pcg_state);
  const std::uint64_t x = high ^ low;
  const unsigned rot = static_cast<unsigned>(high >> 58);
  return (x >> rot) | (x << ((64u - rot) & 63u));
}

std::uint32_t NumpyGenerator::next_uint32() {
  if (has_buffered) {
    has_buffered = false;
    return buffered_upper;
  }
  const std::uint64_t v = next_uint64();
  buffered_upper = static_cast<std::uint32_t>(v >> 32);
  has_buffered = true;
  return static_cast<std::uint32_t>(v);
}

double NumpyGenerator::next_double() {
  return static_cast<double>(next_uint64() >> 11) * (1.0 / 9007199254740992.0);
}

unsigned long long NumpyGenerator::bounded(unsigned long long n) {
  if (n < 2) return 0;
  if (n - 1 > 0xFFFFFFFFULL) {
    throw std::invalid_argument("bounded() above 2^32 is not needed by the modem");
  }
  if (n == 0x100000000ULL) return next_uint32();
  // Lemire: the high half of draw * n is uniform once the products whose low half falls in
  // the short first stretch ((2^32 - n) mod n values) are rejected.
  std::uint64_t m = static_cast<std::uint64_t>(next_uint32()) * n;
  std::uint32_t leftover = static_cast<std::uint32_t>(m);
  if (leftover < n) {
    const std::uint32_t threshold = static_cast<std::uint32_t>((0x100000000ULL - n) % n);
    while (leftover < threshold) {
      m = static_cast<std::uint64_t>(next_uint32()) * n;
      leftover = static_cast<std::uint32_t>(m);
    }
  }
  return m >> 32;
}

std::uint32_t NumpyGenerator::masked_bounded(std::uint32_t max) {
  const std::uint32_t mask = mask_of(max);
  std::uint32_t value;
  do {
    value = next_uint32() & mask;
  } while (value > max);
  return value;
}

std::vector<int> NumpyGenerator::permutation(std::size_t n) {
  std::vector<int> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<int>(i);
  // Fisher-Yates from the top, as NumPy's shuffle.
  for (std::size_t i = n; i-- > 1;) {
    const std::size_t j = masked_bounded(static_cast<std::uint32_t>(i));
    std::swap(out[i], out[j]);
  }
  return out;
}

double NumpyGenerator::standard_normal() {
  using detail::kZigguratFi;
  using detail::kZigguratKi;
  using detail::kZigguratWi;
  // One 64-bit draw gives the layer (low 8 bits), the sign (bit 8) and a 52-bit position
  // across the layer.
  for (;;) {
    std::uint64_t r = next_uint64();
    const int idx = static_cast<int>(r & 0xff);
    r >>= 8;
    const std::uint64_t sign = r & 1;
    const std::uint64_t rabs = (r >> 1) & 0x000fffffffffffffULL;
    double x = static_cast<double>(rabs) * kZigguratWi[idx];
    if (sign) x = -x;
    if (rabs < kZigguratKi[idx]) return x;  // inside the layer's rectangle
    if (idx == 0) {
      // The tail beyond r, by Marsaglia's exponential rejection.
      for (;;) {
        const double xx = -kZigInvR * std::log1p(-next_double());
        const double yy = -std::log1p(-next_double());
        if (yy + yy > xx * xx) {
          return ((rabs >> 8) & 1) ? -(kZigR + xx) : kZigR + xx;
        }
      }
    }
    // The wedge between the rectangle and the curve.
    if ((kZigguratFi[idx - 1] - kZigguratFi[idx]) * next_double() + kZigguratFi[idx] <
        std::exp(-0.5 * x * x)) {
      return x;
    }
  }
}

std::vector<std::uint8_t> NumpyGenerator::bytes(std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    std::uint64_t v = next_uint64();
    for (int b = 0; b < 8 && out.size() < n; ++b) {
      out.push_back(static_cast<std::uint8_t>(v));
      v >>= 8;
    }
  }
  return out;
}

}  // namespace velkor::rng

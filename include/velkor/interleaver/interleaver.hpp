#pragma once
// The interleaver spreads the convolutional code bits of a block copy over the whole copy,
// so that a burst of bad symbols reaches the Viterbi decoder as scattered soft errors.
//
// The code bits are padded with zeros to N = round_up_multiple(length, rows * cols) and
// permuted by a pseudo-random permutation of 0..N-1 that depends on a phase (0..31): each
// copy of a block goes on air under its own phase, and a receiver that does not know the
// phase tries them in turn. The permutation of phase p is
// rng::NumpyGenerator(seed(p)).permutation(N) with
//   seed(p) = kInterleaverSeedBase XOR ((p * kInterleaverSeedMultiplier) mod 2^32),
// so sender and receiver derive it independently.
//
// Threads: every function may be called from any thread. Permutations are computed once per
// (phase, length) into a process-wide cache guarded by one mutex; its entries are immutable
// and never removed, so a returned entry is read without the lock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velkor/interleaver/interleaver_config.hpp"

namespace velkor::interleaver {

// Constants of the signal format: every sender and receiver must use the same two values,
// or no permutation matches. The base is the ASCII text "VELK"; the multiplier is Knuth's
// 32-bit golden-ratio multiplicative-hashing constant 2654435761. Being odd, the multiplier
// is invertible modulo 2^32, so the 32 phases get 32 distinct seeds, spread over the whole
// 32-bit range.
constexpr std::uint32_t kInterleaverSeedBase = 0x56454C4Bu;
constexpr std::uint32_t kInterleaverSeedMultiplier = 0x9E3779B1u;

// One cache entry: the permutation of one (phase, length) key and its inverse.
struct InterleaverPermutation {
  std::vector<std::uint32_t> forward;  // a permutation of 0..N-1
  std::vector<std::uint32_t> inverse;  // inverse[forward[i]] == i
};

// Number of phases (32); callers reduce phases modulo it.
std::size_t cycle_size();

// out[i] = padded[forward[i]] for i = 0..N-1, N = round_up_multiple(bits.size(),
// rows * cols), padded = bits followed by zeros; phase is taken modulo 32. Values are moved
// unchanged.
std::vector<std::uint8_t> interleave(const std::vector<std::uint8_t>& bits,
                                     const InterleaverConfig& config, std::size_t phase);

// out[j] = soft[inverse[j]] for j = 0..n-1, N = round_up_multiple(n, rows * cols); values of
// soft beyond N are never read. Throws std::invalid_argument when soft holds fewer than N
// values (before the cache is touched).
std::vector<double> deinterleave_soft(const std::vector<double>& soft,
                                      const InterleaverConfig& config, std::size_t n,
                                      std::size_t phase);

namespace detail {

// Seed of phase (phase mod 32), zero-extended to 64 bits for rng::NumpyGenerator.
std::uint64_t seed_for_phase(std::size_t phase);

// The cached permutation of (phase p mod 32, length N), created on first use. The
// reference stays valid for the life of the process.
const InterleaverPermutation& permutation_for(std::size_t p, std::size_t n);

// Number of entries in the cache (for tests of its one-time creation).
std::size_t permutation_cache_size();

}  // namespace detail

}  // namespace velkor::interleaver

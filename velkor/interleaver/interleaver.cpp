#include "velkor/interleaver/interleaver.hpp"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "velkor/rng/numpy_generator.hpp"
#include "velkor/rs/bits.hpp"

namespace velkor::interleaver {
namespace {

constexpr std::size_t kCycleSize = 32;

// The padding multiple rows * cols, in unsigned arithmetic as the symbol count of a block copy
// is computed from the same configuration.
std::size_t padding_multiple(const InterleaverConfig& config) {
  return static_cast<std::size_t>(static_cast<std::uint64_t>(config.rows) *
                                  static_cast<std::uint64_t>(config.cols));
}

// Process-wide permutation cache: (phase, length) -> permutation, ordered by phase and then
// length. Entries are added under the mutex and never changed or removed, and std::map
// nodes do not move, so a reference handed out stays valid and may be read without the lock.
struct PermutationCache {
  std::mutex mutex;
  std::map<std::pair<std::size_t, std::size_t>, InterleaverPermutation> entries;
};

PermutationCache& cache() {
  static PermutationCache c;
  return c;
}

}  // namespace

std::size_t cycle_size() { return kCycleSize; }

namespace detail {

std::uint64_t seed_for_phase(std::size_t phase) {
  const auto p = static_cast<std::uint32_t>(phase % kCycleSize);
  const std::uint32_t mixed = p * kInterleaverSeedMultiplier;  // wraps modulo 2^32
  return static_cast<std::uint64_t>(kInterleaverSeedBase ^ mixed);
}

const InterleaverPermutation& permutation_for(std::size_t p, std::size_t n) {
  PermutationCache& c = cache();
  const std::lock_guard<std::mutex> lock(c.mutex);
  p %= kCycleSize;
  const auto key = std::make_pair(p, n);
  auto it = c.entries.find(key);
  if (it != c.entries.end()) return it->second;

  // Computed while the lock is held: a second thread asking for the same key waits for this
  // one instead of drawing the permutation again.
  rng::NumpyGenerator generator(seed_for_phase(p));
  const std::vector<int> drawn = generator.permutation(n);
  InterleaverPermutation entry;
  entry.forward.resize(n);
  entry.inverse.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto f = static_cast<std::uint32_t>(drawn[i]);
    entry.forward[i] = f;
    entry.inverse[f] = static_cast<std::uint32_t>(i);
  }
  return c.entries.emplace(key, std::move(entry)).first->second;
}

std::size_t permutation_cache_size() {
  PermutationCache& c = cache();
  const std::lock_guard<std::mutex> lock(c.mutex);
  return c.entries.size();
}

}  // namespace detail

std::vector<std::uint8_t> interleave(const std::vector<std::uint8_t>& bits,
                                     const InterleaverConfig& config, std::size_t phase) {
  const std::size_t length = bits.size();
  const std::size_t padded = round_up_multiple(length, padding_multiple(config));
  const InterleaverPermutation& perm = detail::permutation_for(phase % kCycleSize, padded);
  // out[i] = padded_bits[forward[i]]; positions at or beyond the input length are the zero
  // padding.
  std::vector<std::uint8_t> out(padded);
  for (std::size_t i = 0; i < padded; ++i) {
    const std::uint32_t src = perm.forward[i];
    out[i] = src < length ? bits[src] : std::uint8_t{0};
  }
  return out;
}

std::vector<double> deinterleave_soft(const std::vector<double>& soft,
                                      const InterleaverConfig& config, std::size_t n,
                                      std::size_t phase) {
  const std::size_t padded = round_up_multiple(n, padding_multiple(config));
  if (soft.size() < padded) {
    throw std::invalid_argument("soft stream length " + std::to_string(soft.size()) +
                                " shorter than padded target " + std::to_string(padded));
  }
  const InterleaverPermutation& perm = detail::permutation_for(phase % kCycleSize, padded);
  std::vector<double> out(n);
  for (std::size_t j = 0; j < n; ++j) out[j] = soft[perm.inverse[j]];
  return out;
}

}  // namespace velkor::interleaver

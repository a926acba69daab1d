#pragma once
// Random payloads for the suites: the same seed gives the same bytes in every suite.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace velkor::test {

// n bytes from std::mt19937 seeded with seed (the low byte of each output).
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine() & 0xFF);
  return bytes;
}

// The next n bytes drawn from an engine the caller keeps (the low byte of each output).
inline std::vector<std::uint8_t> random_bytes(std::mt19937& engine, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
  return bytes;
}

}  // namespace velkor::test

#pragma once
// Bytes <-> unpacked bits, most significant bit first: the bit order of the whole on-air
// format. An unpacked bit vector holds one element per bit; consumers read the lowest bit.
// Threads: stateless and reentrant.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor {

// Element 8i + j is bit 7 - j of byte i.
std::vector<std::uint8_t> bytes_to_bits_msb(const std::vector<std::uint8_t>& bytes);
// Exact inverse; throws std::invalid_argument unless the size is a multiple of 8.
std::vector<std::uint8_t> bits_to_bytes_msb(const std::vector<std::uint8_t>& bits);
// A copy of v, zero-padded up to the next multiple (multiple 0: a plain copy).
std::vector<std::uint8_t> pad_to_multiple(const std::vector<std::uint8_t>& v, std::size_t multiple);
// value rounded up to a multiple (multiple 0: value itself).
std::size_t round_up_multiple(std::size_t value, std::size_t multiple);

}  // namespace velkor

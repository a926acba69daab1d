/*
 * Converts between bytes and one-bit-per-element vectors, most significant bit first, and pads
 * vectors with zeros to a block multiple. The two conversions undo each other for whole bytes.
 */
#include "velkor/rs/bits.hpp"

#include <stdexcept>
#include <string>

namespace velkor {

std::vector<std::uint8_t> bytes_to_bits_msb(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> bits(8 * bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // j = 0 takes the top bit, so 0x80 becomes 1 followed by seven zeros.
    for (unsigned j = 0; j < 8; ++j) bits[8 * i + j] = (bytes[i] >> (7 - j)) & 1u;
  }
  return bits;
}

std::vector<std::uint8_t> bits_to_bytes_msb(const std::vector<std::uint8_t>& bits) {
  if (bits.size() % 8 != 0) {
    throw std::invalid_argument("bit length " + std::to_string(bits.size()) +
                                " not a multiple of 8");
  }
  std::vector<std::uint8_t> bytes(bits.size() / 8);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    unsigned b = 0;
    // Just the lowest bit of each element counts: a 2 is read as 0.
    for (unsigned j = 0; j < 8; ++j) b |= (bits[8 * k + j] & 1u) << (7 - j);
    bytes[k] = static_cast<std::uint8_t>(b);
  }
  return bytes;
}

std::vector<std::uint8_t> pad_to_multiple(const std::vector<std::uint8_t>& v,
                                          std::size_t multiple) {
  std::vector<std::uint8_t> out;
  // Reserving the padded size first keeps the resize below from reallocating.
  out.reserve(round_up_multiple(v.size(), multiple));
  out.assign(v.begin(), v.end());
  out.resize(round_up_multiple(v.size(), multiple), 0);
  return out;
}

// 10 with multiple 8 gives 16, while 16 stays 16. A zero multiple returns the value unchanged,
// which also avoids a division by zero.
std::size_t round_up_multiple(std::size_t value, std::size_t multiple) {
  if (multiple == 0) return value;
  const std::size_t rem = value % multiple;
  return rem == 0 ? value : value + multiple - rem;
}

}  // namespace velkor

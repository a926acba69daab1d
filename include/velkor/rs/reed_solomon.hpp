#pragma once
// Systematic Reed-Solomon code over GF(256) (polynomial 0x11d, alpha = 2), decoded as a
// bounded-distance decoder: up to nsym / 2 damaged bytes anywhere are corrected, anything
// else is refused. Immutable after construction.
// Threads: the const operations may run at the same time on one instance from any threads.
#include <cstdint>
#include <optional>
#include <vector>

namespace velkor::rs {

struct DecodedBlock {
  std::vector<std::uint8_t> payload;  // message part (RS) or payload without CRC (block codec)
  int corrected = 0;                  // byte positions of the whole codeword changed
};

class ReedSolomonCodec {
 public:
  // parity_bytes in 0..254, else std::invalid_argument.
  explicit ReedSolomonCodec(int parity_bytes);

  // message followed by nsym parity bytes; message size + nsym must stay below 256.
  std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& message) const;
  // Never throws for any content; empty optional = refused.
  std::optional<DecodedBlock> decode(const std::vector<std::uint8_t>& codeword) const;

  int nsym;
  std::vector<std::uint8_t> generator_poly;  // nsym + 1 coefficients, highest power first
};

}  // namespace velkor::rs

#pragma once
// The modem's block code: payload + optional big-endian CRC-32, Reed-Solomon encoded.
// Immutable after construction. Threads: one instance is shared by every copy of a modem
// configuration, and its const operations may run at the same time from any threads.
#include <cstdint>
#include <optional>
#include <vector>

#include "velkor/rs/reed_solomon.hpp"

namespace velkor::rs {

struct BlockConfig {
  int data_bytes;    // payload bytes per block
  int parity_bytes;  // Reed-Solomon parity bytes
  bool crc_enabled;  // CRC-32 trailer behind the payload
};

class BlockCodec {
 public:
  // Throws std::invalid_argument for sizes the code cannot carry.
  explicit BlockCodec(const BlockConfig& config);

  // payload must hold exactly data_bytes bytes; returns the codeword of the block size.
  std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& payload) const;
  // Empty optional: the codeword could not be corrected or its CRC does not match.
  std::optional<DecodedBlock> decode(const std::vector<std::uint8_t>& codeword) const;

  BlockConfig config;
  ReedSolomonCodec codec;
};

}  // namespace velkor::rs

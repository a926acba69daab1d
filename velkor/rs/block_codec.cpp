/*
 * Wraps a fixed-size payload into one Reed-Solomon codeword, optionally with a CRC-32 between
 * payload and parity. encode() appends the CRC before the parity, so the parity protects both;
 * decode() goes the other way, correcting errors first and then checking and removing the CRC.
 */
#include "velkor/rs/block_codec.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "velkor/rs/crc32.hpp"

namespace velkor::rs {

// The codec is built before the checks below, so a parity count outside 0..254 is rejected by its
// constructor first.
BlockCodec::BlockCodec(const BlockConfig& c) : config(c), codec(c.parity_bytes) {
  // Block size: payload, the optional 4-byte CRC, and the parity; one RS codeword at most.
  const long long block_size =
      static_cast<long long>(c.data_bytes) + c.parity_bytes + (c.crc_enabled ? 4 : 0);
  // 200 data bytes, 32 parity bytes and a CRC make 236, which fits.
  if (block_size >= 256) {
    throw std::invalid_argument("block_size " + std::to_string(block_size) +
                                " exceeds the 255-byte RS codeword limit; lower rs_data_bytes or "
                                "rs_parity_bytes");
  }
  if (c.data_bytes < 0) throw std::invalid_argument("data_bytes must be >= 0");
}

std::vector<std::uint8_t> BlockCodec::encode(const std::vector<std::uint8_t>& payload) const {
  if (payload.size() != static_cast<std::size_t>(config.data_bytes)) {
    throw std::invalid_argument("payload must be exactly " + std::to_string(config.data_bytes) +
                                " bytes, got " + std::to_string(payload.size()));
  }
  if (!config.crc_enabled) return codec.encode(payload);
  std::vector<std::uint8_t> message;
  message.reserve(payload.size() + 4);
  message.assign(payload.begin(), payload.end());
  // CRC-32 of the payload behind it, most significant byte first.
  const std::uint32_t crc = crc32(payload);
  for (int shift = 24; shift >= 0; shift -= 8) {
    message.push_back(static_cast<std::uint8_t>(crc >> shift));
  }
  return codec.encode(message);
}

// Gives no block when correction fails or the CRC differs. The CRC catches a word that was
// corrected to a valid but wrong codeword.
std::optional<DecodedBlock> BlockCodec::decode(const std::vector<std::uint8_t>& codeword) const {
  std::optional<DecodedBlock> d = codec.decode(codeword);
  if (!d || !config.crc_enabled) return d;
  std::vector<std::uint8_t>& m = d->payload;
  // Fewer than 4 bytes cannot hold the CRC, and len would wrap below zero.
  if (m.size() <= 3) return std::nullopt;
  const std::size_t len = m.size() - 4;
  const std::uint32_t stored =
      (static_cast<std::uint32_t>(m[len]) << 24) | (static_cast<std::uint32_t>(m[len + 1]) << 16) |
      (static_cast<std::uint32_t>(m[len + 2]) << 8) | static_cast<std::uint32_t>(m[len + 3]);
  if (crc32(m.data(), len) != stored) return std::nullopt;
  m.resize(len);  // shrinks in place: no second allocation
  // The error count set by the codec is returned along with the shortened payload.
  return d;
}

}  // namespace velkor::rs

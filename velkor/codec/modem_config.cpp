/*
 * Turns a set of options into a checked modem configuration and works out how many data symbols
 * one copy of a block occupies. The constructor builds the block codec last, and the length is
 * computed from the sizes that codec holds. The decoder adds this length to the preamble's to get
 * the spacing at which it pairs preambles, so it has to match what the encoder sends.
 */
#include "velkor/codec/modem_config.hpp"

#include <cstdint>
#include <stdexcept>

#include "velkor/errors.hpp"
#include "velkor/rs/bits.hpp"

namespace velkor::codec {

ModemConfig::ModemConfig(const Options& o)
    : waveform(o.waveform),
      interleaver_config(o.interleaver_config),
      rs_data_bytes(o.rs_data_bytes),
      rs_parity_bytes(o.rs_parity_bytes),
      rs_crc_enabled(o.rs_crc_enabled),
      sync_every_blocks(o.sync_every_blocks),
      block_repeats(o.block_repeats),
      coarse_offset_range_hz(o.coarse_offset_range_hz),
      fine_offset_range_hz(o.fine_offset_range_hz),
      fine_offset_step_hz(o.fine_offset_step_hz) {
  if (sync_every_blocks < 1) throw ConfigError("sync_every_blocks must be >= 1");
  if (rs_data_bytes < 1) throw ConfigError("rs_data_bytes must be >= 1");
  if (block_repeats < 1) throw ConfigError("block_repeats must be >= 1");
  // The parity count and the upper size limits are checked by the block codec itself.
  try {
    block_codec = std::make_shared<rs::BlockCodec>(
        rs::BlockConfig{rs_data_bytes, rs_parity_bytes, rs_crc_enabled});
  } catch (const std::invalid_argument& e) {
    // Sizes the codec rejects surface as the same error type as the checks above.
    throw ConfigError(e.what());
  }
}

std::size_t ModemConfig::block_symbol_length() const {
  const rs::BlockConfig& c = block_codec->config;
  // Codeword bytes, then the K=7 rate-1/2 code's output: 2 bits per input bit plus 6 tail
  // bits, each coded into 2 (16 B + 12).
  const std::uint64_t bytes = static_cast<std::uint64_t>(c.data_bytes) +
                              static_cast<std::uint64_t>(c.parity_bytes) +
                              (c.crc_enabled ? 4u : 0u);
  std::uint64_t bits = 16 * bytes + 12;
  // Rounding follows the order in encode_block: interleave, then pad to whole symbols. With 18
  // codeword bytes, 300 bits become 320 on an 8 by 8 interleaver, then 321 at 3 bits per symbol,
  // giving 107 symbols.
  bits = round_up_multiple(bits, static_cast<std::uint64_t>(interleaver_config.rows) *
                                     static_cast<std::uint64_t>(interleaver_config.cols));
  const std::uint64_t bps = static_cast<std::uint64_t>(waveform.bits_per_symbol());
  bits = round_up_multiple(bits, bps);
  return static_cast<std::size_t>(bits / bps);
}

}  // namespace velkor::codec

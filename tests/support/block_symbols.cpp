/*
 * Produces the symbols of a single block copy by passing the output of block_message through the
 * library's encoding stages one by one, with no preamble or other copies around it.
 */
#include "support/block_symbols.hpp"

#include <algorithm>
#include <random>

#include "velkor/dsp/gray.hpp"
#include "velkor/fec/convolutional.hpp"
#include "velkor/interleaver/interleaver.hpp"
#include "velkor/rs/bits.hpp"

namespace velkor::test {

// The payload may hold at most rs_data_bytes - 3 bytes, as the copy does not check the room left.
// Index 258 is stored as 1, 2.
std::vector<std::uint8_t> block_message(const codec::ModemConfig& config, int index,
                                        const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> message(static_cast<std::size_t>(config.rs_data_bytes), 0);
  message[0] = static_cast<std::uint8_t>(payload.size() & 0xFF);
  message[1] = static_cast<std::uint8_t>((index >> 8) & 0xFF);
  message[2] = static_cast<std::uint8_t>(index & 0xFF);
  std::copy(payload.begin(), payload.end(), message.begin() + 3);
  return message;
}

std::vector<int> block_copy_symbols(const codec::ModemConfig& config, int index,
                                    const std::vector<std::uint8_t>& payload, std::size_t phase) {
  const auto codeword = config.block_codec->encode(block_message(config, index, payload));
  const auto code = fec::encode(bytes_to_bits_msb(codeword));
  const auto interleaved = interleaver::interleave(code, config.interleaver_config, phase);
  // Padding comes first because each symbol takes bits_per_symbol bits: at 3 bits, 100 bits become
  // 102 and give 34 symbols.
  return dsp::bits_to_symbols(
      pad_to_multiple(interleaved, static_cast<std::size_t>(config.waveform.bits_per_symbol())),
      config.waveform.num_tones);
}

}  // namespace velkor::test

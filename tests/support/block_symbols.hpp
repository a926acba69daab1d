#pragma once
// Test data for the codec suites: the data symbols of one block copy
// built step by step from the on-air block format (header, block codec, convolutional code,
// interleaver under a phase, padding to whole symbols, Gray mapping).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/random_bytes.hpp"
#include "velkor/codec/modem_config.hpp"

namespace velkor::test {

// The D-byte block message: [payload length][index high][index low][payload][zeros].
std::vector<std::uint8_t> block_message(const codec::ModemConfig& config, int index,
                                        const std::vector<std::uint8_t>& payload);

// The S data symbols of block `index` carrying `payload`, sent under interleaver `phase`.
std::vector<int> block_copy_symbols(const codec::ModemConfig& config, int index,
                                    const std::vector<std::uint8_t>& payload, std::size_t phase);

}  // namespace velkor::test

#pragma once
// The transmitter of the on-air block format.
//
// A byte stream is cut into numbered blocks of P = rs_data_bytes - 3 payload bytes. Each
// block message is D = rs_data_bytes bytes: [payload length n][block index, 16 bits, high
// byte first][n payload bytes][zeros]. The message goes through the block codec (CRC-32 and
// Reed-Solomon), is unpacked most significant bit first, convolutionally coded, interleaved
// and Gray-mapped to tones. Every block is sent block_repeats (R) times back to back; copy r
// of block i uses interleaver phase (r * max(1, 32 / R) + i) mod 32 and starts with its own
// 32-symbol preamble, modulated together with its data symbols so that the modulator's
// phase starts afresh at every copy. A lone preamble closes the stream.
//
// Threads: both functions run entirely on the caller's thread and keep no state between
// calls; they read only the process-wide, thread-safe caches of preambles, Gray tables and
// interleaver permutations, so several calls may run at once on different threads.
#include <cstdint>
#include <vector>

#include "velkor/callbacks.hpp"
#include "velkor/codec/modem_config.hpp"

namespace velkor::codec {

// Pulls bytes from source until it returns false and sends the whole on-air stream to sink,
// one sink call per block copy and one for the closing preamble. The source is handed an
// emptied vector each time; the bytes it returns together with false are ignored.
// Throws ConfigError when rs_data_bytes is below 4 or above 256 (before calling anything),
// and EncodeError "stream too long: block_index exceeded 65535" just before a block would
// need index 65536 (the blocks already sent stay sent; no closing preamble follows).
// Exceptions of the callbacks pass through unchanged. Both callbacks must be non-empty.
void encode_stream(const ByteSource& source, const ModemConfig& config, const SampleSink& sink);

// The whole on-air sample stream of bytes, in memory (encode_stream over one chunk).
std::vector<float> encode(const std::vector<std::uint8_t>& bytes, const ModemConfig& config);

}  // namespace velkor::codec

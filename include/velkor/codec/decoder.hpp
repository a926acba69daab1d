#pragma once
// The receiver core: recovers the payload bytes of the block copies found in a run of
// received samples.
//
// The whole buffer is demodulated at a coarse frequency offset (blind spectral search), on
// the grid of symbol periods (shifted by a fraction of a symbol when the recording does not
// start on a symbol boundary, with two or more tones);
// preambles are detected in the tone energies and refined each by a fine offset search;
// consecutive preambles one copy length apart delimit a slot (one block copy), whose soft
// bits are de-interleaved under the candidate phases nearest the expected block, Viterbi
// decoded and checked by the block codec. Good copies are counted against block_repeats,
// failed ones are kept and combined softly, and finished blocks are released in block-index
// order, each at most once per message.
//
// Modes:
//   batch, no state      - everything is local; every decoded block is released at the end.
//   batch with a state   - the state's bookkeeping is used and everything still held is
//                          released at the end (the tail of a stream).
//   streaming with state - the coarse offset is cached, blocks still collecting copies are
//                          carried to the next call, and consumed_samples says where the
//                          next call must start.
// In batch mode a copy whose neighbouring preamble lies outside the buffer (a recording
// that starts in the middle of the first copy, or ends before the closing preamble) is
// decoded against a virtual preamble; only then are the samples copied, zero-padded.
//
// All diagnostics go to the logger "velkor.decode". Decode failures are not errors: they
// give fewer bytes. Exceptions of the stages called (allocation, a non-positive fine
// search step) pass to the caller.
//
// Threads: a call runs on the caller's thread. Calls without a state are independent; a
// StreamingState belongs to one caller and must not be used by two calls at once.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velkor/codec/modem_config.hpp"
#include "velkor/codec/streaming_state.hpp"

namespace velkor::codec {

struct DecodeResult {
  // Payloads of the blocks released by this call, concatenated in block-index order.
  std::vector<std::uint8_t> payload;
  // Streaming mode: leading input samples that no later call needs (a multiple of the
  // samples per symbol); the next call starts that many samples later. Batch mode: 0.
  std::size_t consumed_samples = 0;
};

// samples: count mono samples at the configuration's sample rate; never written.
// state: may be null (batch); streaming mode needs one to carry blocks across calls.
DecodeResult decode(const float* samples, std::size_t count, const ModemConfig& config,
                    bool streaming, StreamingState* state);
DecodeResult decode(const std::vector<float>& samples, const ModemConfig& config, bool streaming,
                    StreamingState* state);

}  // namespace velkor::codec

#pragma once
// The live receive loop: captures an audio input into a StreamingRxDecoder and decodes it
// every kLiveRxPollMs until told to stop.
//
// Threads: runs on the caller's thread, which decodes and calls on_bytes and stop; the
// capture thread (PortAudio's callback or the parec reader) only appends chunks.
#include <string>

#include "velkor/callbacks.hpp"
#include "velkor/codec/modem_config.hpp"

namespace velkor {

// Poll interval of the live receive loop, milliseconds.
inline constexpr int kLiveRxPollMs = 100;

}  // namespace velkor

namespace velkor::streaming {

// audio_input: device hint (empty = default input). stop must be non-empty; it is tested
// before every 100 ms sleep. On stop the capture ends, the tail is drained, and the call
// returns. When the capture ends by itself (a device that does not exist or went away),
// the tail is drained likewise and ConfigError names the device and what its back end
// reported, within one poll of the end.
void live_stream_decode(const codec::ModemConfig& config, const std::string& audio_input,
                        const ByteSink& on_bytes, const StopPredicate& stop);

}  // namespace velkor::streaming

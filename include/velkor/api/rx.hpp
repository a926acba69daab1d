#pragma once
// Receive entry point: in-memory samples, a WAV file or the live input -> decoded bytes.
//
// Threads: runs on the caller's thread; on_bytes and stop are called there (live reception
// adds one capture thread, which only appends to the decoder's buffer).
#include <cstdint>
#include <vector>

#include "velkor/api/options.hpp"
#include "velkor/callbacks.hpp"

namespace velkor::api {

// Samples: one batch decode; on_bytes (when non-empty) is called once with the payload, even
// an empty one. WAV: streamed through a StreamingRxDecoder in reads of an eighth of its window;
// on_bytes gets each non-empty payload. Both return every decoded byte. The WAV path also ends
// when stop returns true (tested before each read, and every 100 ms while a pipe keeps the
// reader waiting): what was read is drained and returned, as from a file that ended there.
// Live: runs until stop returns true (polled every 100 ms; an empty stop never stops), bytes go
// only to on_bytes, returns empty.
std::vector<std::uint8_t> rx(const RxSource& source, const ModemOptions& options,
                             const ByteSink& on_bytes, const StopPredicate& stop);

}  // namespace velkor::api

#pragma once
// Transmit entry point: bytes -> on-air samples, to a WAV file, to the live output (with
// optional push-to-talk) or to memory; also the tune sweep.
//
// Threads: runs entirely on the caller's thread; the byte source and the stop predicate are
// called there.
#include <cstdint>
#include <vector>

#include "velkor/api/options.hpp"
#include "velkor/callbacks.hpp"

namespace velkor::api {

// WAV and live modes put a pilot burst before and after the data and poll stop before the
// first pilot, before every pull of the source and every block, before the second pilot and
// (live) to choose between aborting and closing the output; tune polls it before every
// refill of the sweep. An empty stop never stops. Returns the samples in the in-memory mode
// (no pilots, stop not consulted), else an empty vector.
std::vector<float> tx(const ByteSource& source, const ModemOptions& options, int tx_volume,
                      const TxTarget& target, const StopPredicate& stop);

// One-shot form over a byte vector, with no stop predicate.
std::vector<float> tx(const std::vector<std::uint8_t>& bytes, const ModemOptions& options,
                      int tx_volume, const TxTarget& target);

}  // namespace velkor::api

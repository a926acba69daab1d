#pragma once
// The callback types through which the library talks to its callers. Each runs on the thread
// named by the operation that takes it; none is ever called concurrently with itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velkor {

// Replaces the vector's contents with the next input chunk; false = no more input.
using ByteSource = std::function<bool(std::vector<std::uint8_t>&)>;
// Receives each modulated block of samples, in transmit order.
using SampleSink = std::function<void(const std::vector<float>&)>;
// Receives each decoded payload, in order.
using ByteSink = std::function<void(const std::vector<std::uint8_t>&)>;
// True = stop now.
using StopPredicate = std::function<bool()>;
// Receives each captured block (mono float samples).
using CaptureCallback = std::function<void(const float*, std::size_t)>;
// Replaces the vector's contents with the next samples to play; false ends playback.
using SampleSource = std::function<bool(std::vector<float>&)>;

}  // namespace velkor

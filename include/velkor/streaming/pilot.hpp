#pragma once
// The pilot burst that live and WAV transmissions play before and after the data: pseudo-
// random tones of the modem's own waveform, so that receivers' AGC and VOX settle and the
// operator hears the signal start. The receiver never regenerates it.
#include <cstdint>
#include <vector>

#include "velkor/codec/modem_config.hpp"

namespace velkor::streaming {

// Seed of the pilot's tone sequence; the same on every call, so every pilot of a given baud
// and tone count is the same burst.
inline constexpr std::uint64_t kPilotSeed = 0x70696c6f74ULL;

// lround(seconds * baud) symbols (at least one) of uniform random tone indices below
// num_tones, modulated with config.waveform. seconds: duration in seconds.
std::vector<float> pilot_signal(const codec::ModemConfig& config, double seconds);

}  // namespace velkor::streaming

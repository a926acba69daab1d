#pragma once
// The MFSK modulator.
//
// Two or more tones: continuous-phase FSK. Sample j (0 to sps-1) of a symbol on tone s is
// A sin((j + 1) w + phi) with w = 2 pi f[s] / fs; after the symbol phi grows by sps w, so the
// phase runs on without a jump at symbol changes. One tone: on/off keying of one carrier that
// runs from the first sample of the call and is only switched, sample k being
// sin((k + 1) w) * (s * A). Each call starts its phase at zero; there is no pulse shaping.
//
// Threads: a pure function; any thread, any number at once.
#include <vector>

#include "velkor/dsp/waveform_config.hpp"

namespace velkor::dsp {

// sps samples per symbol (config.samples_per_symbol()); an empty input gives no samples.
// Symbols are tone indices 0 to T-1 (0 = off, 1 = on for one tone); any other symbol throws
// std::invalid_argument before anything is computed.
std::vector<float> modulate(const std::vector<int>& symbols, const WaveformConfig& config);

}  // namespace velkor::dsp

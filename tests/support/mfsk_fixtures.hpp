#pragma once
// Signals for the tests of the symbol layer, the preamble detector and the offset searches:
// waveforms of the preset rates, random symbol streams, block-copy-shaped symbol streams and
// additive white Gaussian noise, all from fixed seeds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "velkor/dsp/waveform_config.hpp"

namespace velkor::test {

// The waveform of a preset baud (45, 300, 1200) with num_tones tones at 18000 Hz, centre
// 1500 Hz, amplitude 0.25, every tone then moved by shift_hz (a transmitter that is off
// frequency); empty when the top tone of the unshifted grid breaks the Nyquist limit.
std::optional<dsp::WaveformConfig> preset_waveform(double baud, int num_tones,
                                                   double shift_hz = 0.0);

// count symbols drawn uniformly from 0 to alphabet - 1.
std::vector<int> random_symbols(std::size_t count, int alphabet, std::uint32_t seed);

// The symbols of one block copy: the preamble for num_tones followed by data_symbols random
// data symbols.
std::vector<int> block_copy_symbols(int num_tones, std::size_t data_symbols, std::uint32_t seed);

// Adds Gaussian noise of standard deviation sigma to every sample.
void add_white_noise(std::vector<float>& samples, double sigma, std::uint32_t seed);

// count samples of Gaussian noise of standard deviation sigma.
std::vector<float> white_noise(std::size_t count, double sigma, std::uint32_t seed);

}  // namespace velkor::test

#pragma once
// The MFSK demodulator: per-symbol tone energies and soft bits.
//
// demodulate_soft correlates every symbol period with a sine and a cosine at each tone
// frequency plus an offset (no window, no normalisation) and keeps I^2 + Q^2, so the phase of
// the received tone does not matter. soft_bits_from_magnitudes turns the energies into one
// soft value per code bit, positive meaning bit 0, on the energy scale of its input: for
// several tones the max-log value max(E over tones whose bit b is 0) - max(E over tones
// whose bit b is 1); for one tone the distance of the row's energy below a threshold halfway
// between the 20% and 80% quantiles of the column.
//
// Threads: pure functions (soft bits read the process-wide Gray tables); any thread, any
// number at once.
#include <cstddef>
#include <vector>

#include "velkor/dsp/magnitudes.hpp"
#include "velkor/dsp/waveform_config.hpp"

namespace velkor::dsp {

// floor(count / sps) rows, T columns; samples beyond rows * sps are not read.
// offset_hz: added to every tone frequency before measuring.
Magnitudes demodulate_soft(const float* samples, std::size_t count, const WaveformConfig& config,
                           double offset_hz);
Magnitudes demodulate_soft(const std::vector<float>& samples, const WaveformConfig& config,
                           double offset_hz);

// rows * K soft bits, row-major, in the order bits_to_symbols consumed them. num_tones: 1 or
// a power of two (else ConfigError); a matrix with rows but fewer than num_tones columns
// throws std::invalid_argument.
std::vector<double> soft_bits_from_magnitudes(const Magnitudes& m, int num_tones);

}  // namespace velkor::dsp

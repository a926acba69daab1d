#pragma once
// Frequency-offset estimation: how far the received tones lie from the configured grid.
//
// Both searches walk a grid of offsets, keep the first point of strictly largest score and
// never interpolate between grid points. The result is added to every tone frequency when
// the signal is demodulated.
//
// Threads: both functions may run on any thread at once. The coarse search shares a
// process-wide cache of FFT plans, created and destroyed under one mutex (the FFTW planner is
// not thread-safe); the transform itself runs on the calling thread, without the lock.
#include <cstddef>
#include <vector>

#include "velkor/dsp/waveform_config.hpp"

namespace velkor::dsp {

// Blind search over the spectrum of the whole buffer. The grid runs from -range_hz in steps
// of max(2 Hz, one FFT bin) up to range_hz + step / 2; each offset scores the sum over the
// tones of ln(energy of the bins within about 10 Hz of tone + offset + 1e-12), so it wins
// only where every tone holds energy. An empty buffer gives 0.0.
double estimate_coarse_frequency_offset(const float* samples, std::size_t count,
                                        const WaveformConfig& config, double range_hz);

// Search around centre_hz (centre - span to centre + span + step / 2, in steps of step_hz)
// against the known preamble symbols at the start of samples: each offset scores the summed
// energy of every preamble symbol at its prescribed tone (tone-off symbols of on/off keying
// contribute nothing). Throws ConfigError "frequency resolution must be positive and finite"
// unless step_hz > 0 and finite, before anything else; fewer than sps * preamble.size()
// samples give back centre_hz. A preamble symbol outside the tone range throws
// std::invalid_argument.
double estimate_frequency_offset(const float* samples, std::size_t count,
                                 const WaveformConfig& config, const std::vector<int>& preamble,
                                 double span_hz, double step_hz, double centre_hz);

}  // namespace velkor::dsp

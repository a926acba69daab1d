#pragma once
// Symbol timing: how well each of eight grid shifts (j * sps / 8 samples, j = 0 .. 7) lines
// the receiver's symbol periods up with the transmitted symbols, measured in one pass over
// the samples together with the tone energies of the unshifted grid.
//
// With the grid aligned every symbol period holds one symbol; a period that straddles two
// symbols splits its energy. With two or more tones the score is the energy-weighted
// concentration of each row in its strongest tone (sum of row maxima / sum of all
// energies); with one tone (on/off keying) it is the contrast between on and off symbols,
// sum e^2 / sum e (a straddling period holds a fraction of a symbol's energy). Noise rows
// weigh little in both.
//
// One pass: each symbol period's correlation with each tone is accumulated sample by sample
// and its partial sums are kept at the eight shift points. A period of shift j is the tail
// of one unshifted period and the head of the next; referred to a common time origin (a
// rotation by the tone's phase advance over a symbol) the two parts add up to that period's
// correlation. The unshifted energies come out exactly as demodulate_soft computes them.
//
// Threads: a pure function; any thread.
#include <array>
#include <cstddef>

#include "velkor/dsp/magnitudes.hpp"
#include "velkor/dsp/waveform_config.hpp"

namespace velkor::dsp {

constexpr int kTimingShifts = 8;

struct TimingScan {
  Magnitudes energies;                             // unshifted grid, as demodulate_soft
  std::array<std::size_t, kTimingShifts> shift{};  // j * sps / 8 samples
  std::array<double, kTimingShifts> score{};       // higher lines up better; 0 without rows
  std::array<bool, kTimingShifts> measured{};      // the shift has at least one period
};

// samples: count samples at config.sample_rate; offset_hz as for demodulate_soft.
TimingScan scan_symbol_timing(const float* samples, std::size_t count, const WaveformConfig& config,
                              double offset_hz);

}  // namespace velkor::dsp

/*
 * Turns a duration into a run of pseudo-random tones and modulates it; reseeding on each call
 * makes the same config and duration draw the same tones.
 */
#include "velkor/streaming/pilot.hpp"

#include <cmath>
#include <cstdint>

#include "velkor/dsp/modulator.hpp"
#include "velkor/rng/numpy_generator.hpp"

namespace velkor::streaming {

std::vector<float> pilot_signal(const codec::ModemConfig& config, double seconds) {
  long n = std::lround(seconds * config.waveform.baud);
  // Zero, negative or very short durations still give one symbol.
  if (n < 1) n = 1;
  rng::NumpyGenerator generator(kPilotSeed);
  const auto bound = static_cast<unsigned long long>(config.waveform.num_tones);
  std::vector<int> tones(static_cast<std::size_t>(n));
  for (int& tone : tones) tone = static_cast<int>(generator.bounded(bound));
  return dsp::modulate(tones, config.waveform);
}

}  // namespace velkor::streaming

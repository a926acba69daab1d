#include "velkor/dsp/modulator.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace velkor::dsp {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

std::vector<float> modulate(const std::vector<int>& symbols, const WaveformConfig& config) {
  std::vector<float> out;
  if (symbols.empty()) return out;

  const int tones = config.num_tones;
  const int alphabet = tones == 1 ? 2 : tones;
  for (int s : symbols) {
    if (s < 0 || s >= alphabet) {
      throw std::invalid_argument("symbol " + std::to_string(s) + " outside 0 to " +
                                  std::to_string(alphabet - 1));
    }
  }

  const int sps_signed = config.samples_per_symbol();
  if (sps_signed <= 0) return out;
  const auto sps = static_cast<std::size_t>(sps_signed);
  out.assign(sps * symbols.size(), 0.0f);

  const double r = 1.0 / config.sample_rate;
  const double amplitude = config.amplitude;
  float* y = out.data();

  if (tones >= 2) {
    // Continuous phase: phi carries the accumulated phase from symbol to symbol.
    double phi = 0.0;
    for (int s : symbols) {
      const double w = (config.tones_hz[static_cast<std::size_t>(s)] * kTwoPi) * r;
      for (std::size_t j = 0; j < sps; ++j) {
        *y++ = static_cast<float>(amplitude * std::sin(static_cast<double>(j + 1) * w + phi));
      }
      phi = phi + w * static_cast<double>(sps);
    }
  } else {
    // On/off keying of one carrier that runs from the first sample of the call.
    const double w = r * (config.tones_hz[0] * kTwoPi);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      // Computed for symbol 0 too: the sample is scaled by the symbol value itself.
      const double scale = static_cast<double>(symbols[i]) * amplitude;
      const std::size_t base = i * sps;
      for (std::size_t j = 0; j < sps; ++j) {
        *y++ = static_cast<float>(std::sin((static_cast<double>(j + base) + 1.0) * w) * scale);
      }
    }
  }
  return out;
}

}  // namespace velkor::dsp

/*
 * Builds repeatable test signals: the waveform of a preset, symbol streams and Gaussian noise.
 * Each random function seeds its own generator, so a result depends only on the arguments and not
 * on earlier calls.
 */
#include "tests/support/mfsk_fixtures.hpp"

#include <random>

#include "velkor/codec/baud_presets.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/errors.hpp"

namespace velkor::test {

std::optional<dsp::WaveformConfig> preset_waveform(double baud, int num_tones, double shift_hz) {
  // Looked up outside the try, so a failure here reaches the caller instead of becoming an empty
  // result.
  const BaudPreset& preset = baud_presets().at(baud);
  try {
    dsp::WaveformConfig config(baud, 18000.0, 1500.0, preset.tone_spacing_hz, 0.25, num_tones);
    // Only tones_hz moves; the constructor has already checked the grid, so a shift cannot raise
    // NyquistError.
    for (double& f : config.tones_hz) f += shift_hz;
    return config;
  } catch (const NyquistError&) {
    return std::nullopt;
  }
}

std::vector<int> random_symbols(std::size_t count, int alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Both bounds are inclusive: an alphabet of 4 draws 0 to 3, and alphabet must be at least 1.
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  std::vector<int> out(count);
  for (int& s : out) s = pick(rng);
  return out;
}

std::vector<int> block_copy_symbols(int num_tones, std::size_t data_symbols, std::uint32_t seed) {
  std::vector<int> out = codec::preamble_for(num_tones);
  const std::vector<int> data = random_symbols(data_symbols, dsp::num_symbols_for(num_tones), seed);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void add_white_noise(std::vector<float>& samples, double sigma, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // sigma must be above 0, as std::normal_distribution requires. Adding noise twice with one seed
  // doubles the same samples rather than mixing independent noise.
  std::normal_distribution<double> noise(0.0, sigma);
  for (float& x : samples) x = static_cast<float>(x + noise(rng));
}

std::vector<float> white_noise(std::size_t count, double sigma, std::uint32_t seed) {
  std::vector<float> out(count, 0.0f);
  add_white_noise(out, sigma, seed);
  return out;
}

}  // namespace velkor::test

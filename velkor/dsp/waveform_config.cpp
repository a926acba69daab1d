#include "velkor/dsp/waveform_config.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "velkor/errors.hpp"

namespace velkor::dsp {

int num_symbols_for(int num_tones) { return num_tones == 1 ? 2 : num_tones; }

int bits_per_symbol_for(int num_tones) {
  int n = num_symbols_for(num_tones);
  int bits = 0;
  while (n >= 2) {
    n /= 2;
    ++bits;
  }
  return bits;
}

void check_num_tones(int num_tones) {
  const bool ok = num_tones == 1 || (num_tones >= 2 && (num_tones & (num_tones - 1)) == 0);
  if (!ok) {
    throw ConfigError("num_tones must be 1 or a power of 2 >= 2, got " + std::to_string(num_tones));
  }
}

WaveformConfig::WaveformConfig(double baud_, double sample_rate_, double center_hz_,
                               double tone_spacing_hz_, double amplitude_, int num_tones_)
    : baud(baud_),
      sample_rate(sample_rate_),
      center_hz(center_hz_),
      tone_spacing_hz(tone_spacing_hz_),
      amplitude(amplitude_),
      num_tones(num_tones_) {
  check_num_tones(num_tones);

  std::vector<double> offsets;
  if (num_tones == 1) {
    offsets.push_back(0.0);
  } else {
    offsets.reserve(static_cast<std::size_t>(num_tones));
    for (int i = 0; i < num_tones; ++i) {
      offsets.push_back((i - (num_tones - 1) * 0.5) * tone_spacing_hz);
    }
  }

  // No tone below 500 Hz: audio paths of radios roll off there.
  double lowest = offsets[0];
  for (double o : offsets) {
    if (o < lowest) lowest = o;
  }
  if (lowest + center_hz < 500.0) center_hz = center_hz + (500.0 - (lowest + center_hz));

  tones_hz.reserve(offsets.size());
  for (double o : offsets) tones_hz.push_back(o + center_hz);

  if (samples_per_symbol() < 8) {
    throw ConfigError("sample_rate / baud must be >= 8 samples per symbol");
  }

  double top = tones_hz[0];
  for (double t : tones_hz) {
    if (t > top) top = t;
  }
  if (top >= sample_rate * 0.5) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "top tone %.0f Hz exceeds Nyquist (%.0f Hz) -- num_tones=%d at %g baud needs "
                  "more bandwidth than the sample rate provides",
                  top, sample_rate * 0.5, num_tones, baud);
    throw NyquistError(buf);
  }
}

int WaveformConfig::samples_per_symbol() const {
  return static_cast<int>(std::lround(sample_rate / baud));
}

int WaveformConfig::num_symbols() const { return num_symbols_for(num_tones); }

int WaveformConfig::bits_per_symbol() const { return bits_per_symbol_for(num_tones); }

}  // namespace velkor::dsp

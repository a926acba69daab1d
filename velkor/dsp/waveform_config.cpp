#include "velkor/dsp/waveform_config.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "velkor/errors.hpp"

namespace velkor::dsp {
namespace {

// Offset of tone i from the centre of an n-tone grid. i - (n - 1) / 2 is exact in double for
// every int tone count (a half-integer below 2^31), and rounding the product is monotonic, so
// the offsets are monotonic in i: the extremes of the grid are its first and its last tone.
double tone_offset(int i, int num_tones, double tone_spacing_hz) {
  return (i - (num_tones - 1) * 0.5) * tone_spacing_hz;
}

// A NaN spacing would slip through every comparison below (NaN >= x is false) and give a
// grid of NaN tones; an infinite one gives inf - inf = NaN for the middle tone.
void check_tone_spacing(double tone_spacing_hz) {
  if (std::isfinite(tone_spacing_hz)) return;
  char text[64];
  std::snprintf(text, sizeof text, "tone_spacing_hz must be a finite number, got %g",
                tone_spacing_hz);
  throw ConfigError(text);
}

}  // namespace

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
  check_tone_spacing(tone_spacing_hz);

  // Every check runs on the two end tones before the grid is built: a tone count of 2^30
  // fails Nyquist at once instead of sizing gigabytes of tones first.
  double lowest = 0.0;
  double highest = 0.0;
  if (num_tones > 1) {
    const double first = tone_offset(0, num_tones, tone_spacing_hz);
    const double last = tone_offset(num_tones - 1, num_tones, tone_spacing_hz);
    lowest = last < first ? last : first;
    highest = last > first ? last : first;
  }

  // No tone below 500 Hz: audio paths of radios roll off there.
  if (lowest + center_hz < 500.0) center_hz = center_hz + (500.0 - (lowest + center_hz));

  if (samples_per_symbol() < 8) {
    throw ConfigError("sample_rate / baud must be >= 8 samples per symbol");
  }

  const double top = highest + center_hz;
  if (top >= sample_rate * 0.5) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "top tone %.0f Hz exceeds Nyquist (%.0f Hz) -- num_tones=%d at %g baud needs "
                  "more bandwidth than the sample rate provides",
                  top, sample_rate * 0.5, num_tones, baud);
    throw NyquistError(buf);
  }

  tones_hz.reserve(static_cast<std::size_t>(num_tones));
  if (num_tones == 1) {
    tones_hz.push_back(center_hz);
  } else {
    for (int i = 0; i < num_tones; ++i) {
      tones_hz.push_back(tone_offset(i, num_tones, tone_spacing_hz) + center_hz);
    }
  }
}

int WaveformConfig::samples_per_symbol() const {
  return static_cast<int>(std::lround(sample_rate / baud));
}

int WaveformConfig::num_symbols() const { return num_symbols_for(num_tones); }

int WaveformConfig::bits_per_symbol() const { return bits_per_symbol_for(num_tones); }

}  // namespace velkor::dsp

#pragma once
// The MFSK tone grid: rates, centre, spacing, amplitude and the derived tone frequencies.
#include <vector>

namespace velkor::dsp {

// Alphabet size: 2 for one tone (on/off keying), else the tone count.
int num_symbols_for(int num_tones);
// floor(log2) of the alphabet size; 0 below 2.
int bits_per_symbol_for(int num_tones);
// Throws ConfigError unless num_tones is 1 or a power of two >= 2.
void check_num_tones(int num_tones);

struct WaveformConfig {
  double baud;                   // symbols per second
  double sample_rate;            // samples per second
  double center_hz;              // centre of the grid; raised so that the lowest tone is >= 500 Hz
  double tone_spacing_hz;        // Hz between adjacent tones
  double amplitude;              // peak sample amplitude of the modulator
  int num_tones;                 // 1 (on/off keying) or a power of two >= 2
  std::vector<double> tones_hz;  // absolute tone frequencies, Hz

  // Validates, in this order: tone count, a finite tone spacing, at least 8 samples per
  // symbol, top tone below sample_rate / 2 (NyquistError). The checks look only at the end
  // tones of the grid; tones_hz is filled after they have passed.
  WaveformConfig(double baud, double sample_rate, double center_hz, double tone_spacing_hz,
                 double amplitude, int num_tones);

  int samples_per_symbol() const;  // lround(sample_rate / baud)
  int num_symbols() const;
  int bits_per_symbol() const;
};

}  // namespace velkor::dsp

#pragma once
// Frequency-offset estimation: how far the received tones lie from the configured grid.
//
// Both searches walk a grid of offsets, keep the first point of strictly largest score and
// never interpolate between grid points. The result is added to every tone frequency when
// the signal is demodulated.
//
// Threads: everything here may run on any thread at once, and one FineOffsetSearch may
// serve several threads at once. The coarse search shares a process-wide cache of FFT plans,
// created and destroyed under one mutex (the FFTW planner is not thread-safe); the transform
// itself runs on the calling thread, without the lock, in a buffer the thread keeps for its
// next call.
#include <cstddef>
#include <string>
#include <vector>

#include "velkor/dsp/waveform_config.hpp"

namespace velkor::dsp {

// Blind search over the spectrum of the whole buffer. The grid runs from -range_hz in steps
// of max(2 Hz, one FFT bin) up to range_hz + step / 2; each offset scores the sum over the
// tones of ln(magnitude sum of the bins within about 10 Hz of tone + offset + 1e-12), so it
// wins only where every tone holds energy. An empty buffer gives 0.0.
//
// The transform has count points when count has no prime factor above 131071 (the lengths
// FFTW transforms quickly); any other count is padded with zeros to the next such length, a
// few samples more, which makes the bins a little narrower (a buffer of 1080007 samples, a
// prime, is transformed at 1080008 points, bins of fs / 1080008 Hz). Only the bins that the
// grid reads are measured: those from the lowest tone - range - 10 Hz to the highest tone +
// range + 10 Hz. Memory: 8 bytes per sample and the band's bins.
double estimate_coarse_frequency_offset(const float* samples, std::size_t count,
                                        const WaveformConfig& config, double range_hz);

// Search around centre_hz (centre - span to centre + span + step / 2, in steps of step_hz)
// against the known preamble symbols at the start of samples: each offset scores the summed
// energy of every preamble symbol at its prescribed tone (tone-off symbols of on/off keying
// contribute nothing), with sin and cos of (j / fs) x (tone + offset) x 2 pi for sample j.
//
// Every preamble of one decode call is searched on the same grid (the same centre, span and
// step), so the sine and cosine tables of all grid points and used tones are built once, by
// the constructor, and each estimate() only correlates. They take 16 bytes per sample of a
// symbol, per used tone and per grid point: 157 KB at 300 baud with 4 tones and the default
// grid of 41 points, 4.2 MB at 45 baud with 16 tones. A grid whose tables would exceed
// 16 MiB (a span of many steps) keeps none, and each estimate() builds them point by point
// as it goes, as the single-preamble function below always does; the results are the same
// either way, bit for bit.
class FineOffsetSearch {
 public:
  // Throws ConfigError "frequency resolution must be positive and finite" unless step_hz > 0
  // and finite. A preamble symbol outside the tone range is reported by estimate().
  FineOffsetSearch(const WaveformConfig& config, const std::vector<int>& preamble, double span_hz,
                   double step_hz, double centre_hz);

  // The best offset for the preamble at the start of samples. Fewer than sps x preamble
  // length samples, or a grid that ends below its start, give back centre_hz; then a
  // preamble symbol outside the tone range throws std::invalid_argument.
  double estimate(const float* samples, std::size_t count) const;

 private:
  friend double estimate_frequency_offset(const float*, std::size_t, const WaveformConfig&,
                                          const std::vector<int>&, double, double, double);
  enum class Tables { kKept, kRebuilt };
  FineOffsetSearch(const WaveformConfig& config, const std::vector<int>& preamble, double span_hz,
                   double step_hz, double centre_hz, Tables tables);

  void build_tables(double offset_hz, double* sin_tables, double* cos_tables) const;
  double score(const double* x, const double* sin_tables, const double* cos_tables) const;

  double sample_rate_;
  std::size_t sps_;
  std::size_t symbols_;  // preamble length
  double start_;
  double end_;
  double step_;
  double centre_;
  std::string bad_symbol_;       // the error message, when the preamble has a symbol out of range
  std::vector<double> tone_hz_;  // the frequencies of the used tones, in table order
  std::vector<std::size_t> table_of_;  // per preamble symbol: its tone's table, or npos
  bool kept_ = false;                  // whether the tables of every grid point are kept
  std::vector<double> grid_;           // the offsets, when they are
  std::vector<double> sin_;            // [grid point][used tone][sample of the symbol]
  std::vector<double> cos_;
};

// FineOffsetSearch(config, preamble, span_hz, step_hz, centre_hz).estimate(samples, count),
// for a single preamble: the same search, the tables built point by point (and not kept).
double estimate_frequency_offset(const float* samples, std::size_t count,
                                 const WaveformConfig& config, const std::vector<int>& preamble,
                                 double span_hz, double step_hz, double centre_hz);

}  // namespace velkor::dsp

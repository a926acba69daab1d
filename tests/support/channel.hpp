#pragma once
// A simulated radio path for the receiver tests: a frequency offset (every tone moved by the
// same number of Hz, as a single-sideband radio link does), leading and trailing silence,
// and additive white Gaussian noise at a signal-to-noise ratio measured in a 2500 Hz
// bandwidth (the customary SSB channel width).
//
// SNR convention: the signal power is the mean square of the transmitted samples; white
// noise of variance sigma^2 spreads over 0 .. fs/2, so its power in 2500 Hz is
// sigma^2 * 2500 / (fs / 2). Hence sigma^2 = P_signal * (fs / 2) / (2500 * 10^(SNR/10)).
//
// Every random draw comes from a std::mt19937_64 seeded by the caller, so a test run is
// reproducible. Threads: all functions are reentrant (FFT plans are made under one mutex).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velkor::test {

constexpr double kChannelSampleRate = 18000.0;
constexpr double kSnrBandwidthHz = 2500.0;

struct ChannelOptions {
  double snr_db = std::numeric_limits<double>::infinity();  // in 2500 Hz; infinity = no noise
  double offset_hz = 0.0;      // added to every frequency of the signal
  double lead_seconds = 0.0;   // silence before the signal (noisy when snr_db is finite)
  double trail_seconds = 0.0;  // silence after the signal (noisy when snr_db is finite)
  std::uint64_t seed = 1;      // noise seed
  double sample_rate = kChannelSampleRate;
};

// Mean square of count samples (0 for none).
double mean_power(const float* samples, std::size_t count);
double mean_power(const std::vector<float>& samples);

// Standard deviation of white noise that gives snr_db in 2500 Hz against signal_power.
double noise_sigma(double signal_power, double snr_db, double sample_rate = kChannelSampleRate);

// Adds N(0, sigma^2) to samples[begin, end).
void add_noise(std::vector<float>& samples, std::size_t begin, std::size_t end, double sigma,
               std::uint64_t seed);

// Every frequency component moved up by offset_hz (down when negative), through the analytic
// signal: y = Re{(x + j H{x}) e^(j 2 pi offset t)}.
std::vector<float> shift_frequency(const std::vector<float>& samples, double offset_hz,
                                   double sample_rate = kChannelSampleRate);

// The whole channel: offset, then silence around the signal, then noise over everything
// (its level set by the power of tx itself).
std::vector<float> apply_channel(const std::vector<float>& tx, const ChannelOptions& options);

}  // namespace velkor::test

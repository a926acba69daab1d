// The test channel itself: noise calibrated in 2500 Hz, a frequency shift that moves a tone
// and nothing else, and the silence around the signal.
#include "support/channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velkor::test {
namespace {

std::vector<float> tone(double hz, std::size_t n, double amplitude = 1.0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / kChannelSampleRate));
  }
  return x;
}

// Correlation energy of x with a tone at hz (per sample squared).
double energy_at(const std::vector<float>& x, double hz) {
  double c = 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * M_PI * hz * i / kChannelSampleRate;
    c += x[i] * std::cos(w);
    s += x[i] * std::sin(w);
  }
  return (c * c + s * s) / (static_cast<double>(x.size()) * x.size());
}

TEST(Channel, NoisePowerMatchesTheSnrIn2500Hz) {
  const std::vector<float> signal = tone(1500.0, 180000);  // power 0.5
  ChannelOptions options;
  options.snr_db = 3.0;
  options.seed = 3;
  const std::vector<float> rx = apply_channel(signal, options);
  std::vector<double> noise(rx.size());
  double power = 0.0;
  for (std::size_t i = 0; i < rx.size(); ++i) {
    const double n = rx[i] - signal[i];
    power += n * n;
  }
  power /= static_cast<double>(rx.size());
  // Full-band noise power = signal power / SNR * (fs / 2) / 2500.
  const double expected = 0.5 / std::pow(10.0, 0.3) * 9000.0 / 2500.0;
  EXPECT_NEAR(power, expected, expected * 0.02);
}

TEST(Channel, ShiftMovesTheToneByTheOffset) {
  const std::vector<float> x = tone(1000.0, 36000);
  const std::vector<float> y = shift_frequency(x, 37.5);
  EXPECT_NEAR(energy_at(y, 1037.5), 0.25, 0.01);
  EXPECT_LT(energy_at(y, 1000.0), 1e-3);
  EXPECT_LT(energy_at(y, 962.5), 1e-3);
  const std::vector<float> down = shift_frequency(x, -300.0);
  EXPECT_NEAR(energy_at(down, 700.0), 0.25, 0.01);
}

TEST(Channel, SilenceAroundTheSignal) {
  const std::vector<float> x = tone(1200.0, 1000);
  ChannelOptions options;
  options.lead_seconds = 0.5;
  options.trail_seconds = 0.25;
  const std::vector<float> rx = apply_channel(x, options);
  ASSERT_EQ(rx.size(), 9000u + 1000u + 4500u);
  EXPECT_EQ(rx[8999], 0.0f);
  EXPECT_EQ(rx[9000 + 10], x[10]);
  EXPECT_EQ(rx.back(), 0.0f);
}

}  // namespace
}  // namespace velkor::test

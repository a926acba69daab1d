/*
 * Simulates a radio channel for the tests: apply_channel shifts the transmission in frequency,
 * puts silence around it and adds white Gaussian noise over the whole length. The noise level
 * follows from the power of the transmission and the wanted SNR, and the seed fixes the noise, so
 * a run can be repeated.
 */
#include "support/channel.hpp"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <mutex>
#include <random>

#include "velkor/dsp/fftw_planner.hpp"

namespace velkor::test {

namespace {

// The FFTW planner is not thread-safe; executing a plan is. The library's mutex, since the
// receiver plans its own transforms while other threads run the channel (tools/ber_report).
std::mutex& planner_mutex() { return dsp::detail::fftw_planner_mutex(); }

}  // namespace

double mean_power(const float* samples, std::size_t count) {
  if (count == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum / static_cast<double>(count);
}

double mean_power(const std::vector<float>& samples) {
  return mean_power(samples.data(), samples.size());
}

// White noise spreads its variance evenly from 0 to half the sample rate, so only part of it falls
// inside the SNR bandwidth. With power 0.5, 10 dB, 18000 Hz and a bandwidth of 2500 Hz, the
// variance is 0.5 x 9000 / (2500 x 10) = 0.18 and sigma about 0.42.
double noise_sigma(double signal_power, double snr_db, double sample_rate) {
  if (std::isinf(snr_db) && snr_db > 0) return 0.0;
  const double snr = std::pow(10.0, snr_db / 10.0);
  return std::sqrt(signal_power * (sample_rate / 2.0) / (kSnrBandwidthHz * snr));
}

void add_noise(std::vector<float>& samples, std::size_t begin, std::size_t end, double sigma,
               std::uint64_t seed) {
  // Zero means no noise, and a normal distribution needs a positive deviation; written this way
  // the test also turns away NaN.
  if (!(sigma > 0.0)) return;
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  for (std::size_t i = begin; i < end && i < samples.size(); ++i) {
    samples[i] = static_cast<float>(samples[i] + normal(engine));
  }
}

std::vector<float> shift_frequency(const std::vector<float>& samples, double offset_hz,
                                   double sample_rate) {
  const std::size_t n = samples.size();
  if (n == 0 || offset_hz == 0.0) return samples;
  const int len = static_cast<int>(n);

  double* in = fftw_alloc_real(n);
  fftw_complex* spectrum = fftw_alloc_complex(n);
  fftw_complex* analytic = fftw_alloc_complex(n);
  fftw_plan forward;
  fftw_plan backward;
  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    forward = fftw_plan_dft_r2c_1d(len, in, spectrum, FFTW_ESTIMATE);
    backward = fftw_plan_dft_1d(len, spectrum, analytic, FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  for (std::size_t i = 0; i < n; ++i) in[i] = samples[i];
  fftw_execute(forward);

  // Analytic signal: keep DC (and the Nyquist bin of an even length), double the positive
  // frequencies, clear the negative ones.
  const std::size_t half = n / 2;
  // The forward transform fills only bins 0 to n/2, so the clearing below also gives the rest
  // their first values. For n = 8, bins 1 to 3 are doubled, 0 and 4 kept, 5 to 7 cleared; for n =
  // 7, 1 to 3 are doubled and 4 to 6 cleared.
  for (std::size_t k = 1; k < n; ++k) {
    const bool nyquist = (n % 2 == 0) && k == half;
    if (k < half || (k == half && n % 2 == 1)) {
      spectrum[k][0] *= 2.0;
      spectrum[k][1] *= 2.0;
    } else if (!nyquist) {
      spectrum[k][0] = 0.0;
      spectrum[k][1] = 0.0;
    }
  }
  fftw_execute(backward);

  std::vector<float> out(n);
  const double w = 2.0 * M_PI * offset_hz / sample_rate;
  for (std::size_t i = 0; i < n; ++i) {
    // FFTW does not scale its transforms, so a forward and backward pair multiplies by n.
    const std::complex<double> z(analytic[i][0] / n, analytic[i][1] / n);
    out[i] = static_cast<float>((z * std::polar(1.0, w * static_cast<double>(i))).real());
  }

  {
    // Destroying a plan touches the planner's shared state too, so it takes the same lock as
    // planning.
    std::lock_guard<std::mutex> lock(planner_mutex());
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
  }
  fftw_free(in);
  fftw_free(spectrum);
  fftw_free(analytic);
  return out;
}

std::vector<float> apply_channel(const std::vector<float>& tx, const ChannelOptions& options) {
  const std::vector<float> shifted = shift_frequency(tx, options.offset_hz, options.sample_rate);
  const std::size_t lead =
      static_cast<std::size_t>(std::lround(options.lead_seconds * options.sample_rate));
  const std::size_t trail =
      static_cast<std::size_t>(std::lround(options.trail_seconds * options.sample_rate));
  std::vector<float> rx(lead + shifted.size() + trail, 0.0f);
  std::copy(shifted.begin(), shifted.end(), rx.begin() + static_cast<std::ptrdiff_t>(lead));
  // The power is measured on tx, not rx: one second of silence on each side of a two-second signal
  // would halve the mean and make the noise 3 dB too weak.
  add_noise(rx, 0, rx.size(), noise_sigma(mean_power(tx), options.snr_db, options.sample_rate),
            options.seed);
  return rx;
}

}  // namespace velkor::test

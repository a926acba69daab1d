#include "velkor/dsp/frequency_offset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mfsk_fixtures.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/run_program.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/band_spectrum.hpp"
#include "velkor/dsp/modulator.hpp"
#include "velkor/errors.hpp"

namespace velkor::dsp {
namespace {

constexpr std::size_t kL = codec::kPreambleLength;

// A transmission received off frequency: lead samples of noise, one block copy (preamble and
// 256 data symbols) with every tone moved by shift_hz, and 2000 samples of noise; the noise
// has standard deviation noise_sigma (the signal's amplitude is 0.25).
struct Received {
  WaveformConfig nominal;
  std::vector<float> samples;
  std::size_t preamble_at;  // sample index of the first preamble symbol
};

Received received(double baud, int tones, double shift_hz, std::size_t lead = 3000,
                  double noise_sigma = 0.1) {
  const WaveformConfig nominal = *test::preset_waveform(baud, tones);
  const WaveformConfig sent = *test::preset_waveform(baud, tones, shift_hz);
  const std::vector<float> copy = modulate(test::block_copy_symbols(tones, 256, 21), sent);
  std::vector<float> y(lead, 0.0f);
  y.insert(y.end(), copy.begin(), copy.end());
  y.resize(y.size() + 2000, 0.0f);
  test::add_white_noise(y, noise_sigma, 22);
  return {nominal, y, lead};
}

// The same searches in NumPy, run now: the coarse one on numpy.fft.rfft (pocketfft) of the
// samples zero-padded to the transform length (argument 10; 0: the sample count), the fine
// one with NumPy's own sine and cosine. Prints the coarse and the fine offset.
constexpr const char* kNumpySearch = R"(
import sys, math, numpy as np
fs, sps, rng, span, step, centre = (float(a) for a in sys.argv[1:7])
sps = int(sps)
tones = [float(t) for t in sys.argv[7].split(',')]
pre = [int(p) for p in sys.argv[8].split(',')]
at = int(sys.argv[9])
x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(np.float64)
n = int(sys.argv[10]) or len(x)
mag = np.abs(np.fft.rfft(x, n))
b = fs / n
cstep = max(2.0, b)
half = int(round(10.0 / b))
half = 1 if half < 2 else half
best, coarse, o = -math.inf, -rng, -rng
while o <= rng + 0.5 * cstep:
    s = 0.0
    for f in tones:
        c = int(np.rint((f + o) / b))
        lo, hi = max(0, c - half), min(c + half + 1, n // 2 + 1)
        s += math.log((mag[lo:hi].sum() if lo < hi else 0.0) + 1e-12)
    if s > best:
        best, coarse = s, o
    o += cstep
seg = x[at:at + sps * len(pre)].reshape(len(pre), sps)
j = np.arange(sps) / fs
best, fine, o = -math.inf, centre - span, centre - span
while o <= 0.5 * step + (span + centre):
    s = 0.0
    for i, p in enumerate(pre):
        if len(tones) == 1 and p == 0:
            continue
        w = (tones[p if len(tones) > 1 else 0] + o) * 6.283185307179586
        s += np.dot(seg[i], np.sin(j * w)) ** 2 + np.dot(seg[i], np.cos(j * w)) ** 2
    if s > best:
        best, fine = s, o
    o += step
print(repr(coarse), repr(fine))
)";

std::pair<double, double> numpy_search(const Received& r, double range, double span, double step,
                                       double centre, std::size_t transform_length = 0) {
  std::ostringstream tones, pre;
  tones.precision(17);
  for (double f : r.nominal.tones_hz) tones << (tones.tellp() > 0 ? "," : "") << f;
  for (int p : codec::preamble_for(r.nominal.num_tones)) pre << (pre.tellp() > 0 ? "," : "") << p;
  auto num = [](double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
  };
  std::string input(r.samples.size() * sizeof(float), '\0');
  std::memcpy(input.data(), r.samples.data(), input.size());
  const test::ProgramResult out =
      test::run_program({test::python3(), "-c", kNumpySearch, num(r.nominal.sample_rate),
                         std::to_string(r.nominal.samples_per_symbol()), num(range), num(span),
                         num(step), num(centre), tones.str(), pre.str(),
                         std::to_string(r.preamble_at), std::to_string(transform_length)},
                        input);
  EXPECT_EQ(out.exit_status, 0);
  std::istringstream in(out.out);
  std::pair<double, double> result{std::nan(""), std::nan("")};
  in >> result.first >> result.second;
  return result;
}

double coarse(const Received& r, double range = 500.0) {
  return estimate_coarse_frequency_offset(r.samples.data(), r.samples.size(), r.nominal, range);
}

double fine(const Received& r, double centre, double span = 20.0, double step = 1.0) {
  return estimate_frequency_offset(r.samples.data() + r.preamble_at,
                                   r.samples.size() - r.preamble_at, r.nominal,
                                   codec::preamble_for(r.nominal.num_tones), span, step, centre);
}

struct OffsetCase {
  double baud;
  int tones;
  double shift_hz;
};

TEST(FrequencyOffset, FindsKnownOffsets) {
  // The fine search correlates one symbol at a time with a complex tone, so the mirror image
  // of the real signal (at minus the tone frequency) biases it where the symbol is short
  // against the tone's period: at 300 baud a 750 Hz tone reads some 12 Hz low, and at 1200
  // baud (15 samples per symbol) the fine search only stays within its span of the coarse
  // estimate.
  struct Case {
    double baud;
    int tones;
    double shift_hz;
    double fine_tolerance_hz;
  };
  const Case cases[] = {
      {300, 4, -300.0, 15.0}, {300, 4, 37.5, 1.0},  {300, 4, 40.0, 1.0},    {300, 4, 420.0, 1.0},
      {300, 2, -123.0, 1.0},  {300, 8, 40.0, 1.0},  {300, 1, 64.0, 1.0},    {45, 4, 37.5, 1.0},
      {45, 4, -300.0, 1.0},   {45, 1, -300.0, 1.0}, {1200, 2, 420.0, 30.0}, {1200, 4, -37.5, 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.baud << " baud, " << c.tones << " tones, " << c.shift_hz << " Hz");
    const Received clean = received(c.baud, c.tones, c.shift_hz, 3000, 0.0);
    const double rough = coarse(clean);
    EXPECT_NEAR(rough, c.shift_hz, 10.0);
    EXPECT_NEAR(fine(clean, rough), c.shift_hz, c.fine_tolerance_hz);
    // In noise (-4 dB in the 9 kHz band) the blind search still lands within 10 Hz.
    EXPECT_NEAR(coarse(received(c.baud, c.tones, c.shift_hz, 3000, 0.25)), c.shift_hz, 10.0);
  }
}

TEST(FrequencyOffset, AgreesWithNumpyAndPocketfft) {
  const OffsetCase cases[] = {{300, 4, 37.2}, {300, 8, -300.4}, {45, 2, 211.7}, {300, 1, 13.3}};
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.baud << " baud, " << c.tones << " tones, " << c.shift_hz << " Hz");
    const Received r = received(c.baud, c.tones, c.shift_hz);
    const auto [np_coarse, np_fine] = numpy_search(r, 500.0, 20.0, 0.5, 30.0);
    EXPECT_EQ(coarse(r), np_coarse);
    EXPECT_EQ(fine(r, 30.0, 20.0, 0.5), np_fine);
  }
  // A fifth of a second: 5 Hz bins, a 5 Hz grid and 2-bin bands.
  Received r = received(300, 4, 37.2, 0);
  r.samples.resize(3600);
  const double np_coarse = numpy_search(r, 500.0, 20.0, 1.0, 0.0).first;
  EXPECT_EQ(coarse(r), np_coarse);
  EXPECT_EQ(std::fmod(np_coarse + 500.0, 5.0), 0.0);
}

TEST(CoarseOffset, PaddedLengthsAgreeWithNumpyAtTheirTransformLength) {
  // Lengths with a prime factor above 131071 are transformed a few zeros longer: the search
  // is that of NumPy on the samples padded to the same length. 131101 and 262147 are primes;
  // 262202 = 2 x 131101.
  const std::size_t lengths[] = {131101, 262147, 262202};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    Received r = received(300, 4, -61.3, 3000, 0.2);
    r.samples.resize(length, 0.0f);
    const std::size_t n = detail::spectrum_length(length);
    ASSERT_GT(n, length);
    EXPECT_EQ(coarse(r), numpy_search(r, 500.0, 20.0, 1.0, 0.0, n).first);
  }
}

TEST(CoarseOffset, GridEndsAndDegenerateBuffers) {
  // Every tone sounding steadily 500 Hz high: the upper end of the grid is scored and wins.
  const Received r = received(300, 4, 0.0);
  const WaveformConfig c = r.nominal;
  std::vector<float> steady(36000, 0.0f);
  for (std::size_t k = 0; k < steady.size(); ++k) {
    for (double f : c.tones_hz)
      steady[k] += 0.1f * std::sin(6.283185307179586 * (f + 500) * k / 18000);
  }
  EXPECT_EQ(estimate_coarse_frequency_offset(steady.data(), steady.size(), c, 500.0), 500.0);
  EXPECT_EQ(estimate_coarse_frequency_offset(nullptr, 0, c, 500.0), 0.0);
  const std::vector<float> silence(18000, 0.0f);
  EXPECT_EQ(estimate_coarse_frequency_offset(silence.data(), silence.size(), c, 500.0), -500.0);
  EXPECT_EQ(estimate_coarse_frequency_offset(r.samples.data(), r.samples.size(), c, -10.0), 0.0);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(estimate_coarse_frequency_offset(r.samples.data(), r.samples.size(), c, inf), 0.0);
}

TEST(FineOffset, RejectsBadStepsFirst) {
  const WaveformConfig c = *test::preset_waveform(300, 4);
  const double inf = std::numeric_limits<double>::infinity();
  for (double step : {0.0, -0.0, -1.0, inf, -inf, std::nan("")}) {
    try {
      estimate_frequency_offset(nullptr, 0, c, codec::preamble_for(4), 20.0, step, 0.0);
      ADD_FAILURE() << step;
    } catch (const ConfigError& e) {
      EXPECT_STREQ(e.what(), "frequency resolution must be positive and finite");
    }
    std::vector<int> bad(kL, 9);  // the step is judged before the preamble
    EXPECT_THROW(FineOffsetSearch(c, bad, 20.0, step, 0.0), ConfigError) << step;
  }
}

TEST(FineOffset, GridAndShortBuffers) {
  const Received r = received(300, 4, 25.0, 0);
  const std::vector<int>& p = codec::preamble_for(4);
  // One sample short of the preamble: centre comes back.
  EXPECT_EQ(estimate_frequency_offset(r.samples.data(), kL * 60 - 1, r.nominal, p, 20, 1, 12.5),
            12.5);
  EXPECT_EQ(fine(r, 0.0), 20.0);      // clipped at the upper end, which is scored
  EXPECT_EQ(fine(r, 3.0, 0.0), 3.0);  // span 0: the centre alone
  EXPECT_EQ(fine(r, 50.0), 30.0);     // lower end
  const std::vector<float> silence(kL * 60, 0.0f);
  EXPECT_EQ(estimate_frequency_offset(silence.data(), silence.size(), r.nominal, p, 20, 1, 4.0),
            -16.0);
  EXPECT_EQ(
      estimate_frequency_offset(r.samples.data(), r.samples.size(), r.nominal, {}, 20, 1, 4.0),
      -16.0);
  EXPECT_EQ(estimate_frequency_offset(r.samples.data(), r.samples.size(), r.nominal, p, -5, 1, 4.0),
            4.0);  // end below start
  std::vector<int> bad = p;
  bad[7] = 4;
  EXPECT_THROW(
      estimate_frequency_offset(r.samples.data(), r.samples.size(), r.nominal, bad, 20, 1, 0.0),
      std::invalid_argument);
  // A search built once reports the bad symbol where the function does: after the short
  // buffer and the empty grid have given back the centre.
  const FineOffsetSearch bad_search(r.nominal, bad, 20, 1, 2.5);
  EXPECT_EQ(bad_search.estimate(r.samples.data(), kL * 60 - 1), 2.5);
  EXPECT_EQ(FineOffsetSearch(r.nominal, bad, -5, 1, 2.5).estimate(r.samples.data(), kL * 60), 2.5);
  EXPECT_THROW(bad_search.estimate(r.samples.data(), r.samples.size()), std::invalid_argument);
}

TEST(FineOffsetSearch, OneSearchServesEveryPreamble) {
  // One search per grid gives, for each of two preambles, bit for bit the result of the
  // single-preamble function (which builds the tables point by point and keeps none) and
  // NumPy's: with the tables of every grid point kept, and at 45 baud with 16 tones (102400
  // bytes of tables per point) on a grid of 201 points, too many to keep, where they are
  // rebuilt point by point as well.
  struct Case {
    double baud;
    int tones;
    double step_hz;
  };
  const Case cases[] = {{300, 4, 1.0}, {300, 1, 0.5}, {45, 16, 1.0}, {45, 16, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.baud << " baud, " << c.tones << " tones, step " << c.step_hz);
    const Received preambles[] = {received(c.baud, c.tones, 7.2),
                                  received(c.baud, c.tones, -12.9, 1000, 0.2)};
    const FineOffsetSearch search(preambles[0].nominal, codec::preamble_for(c.tones), 20.0,
                                  c.step_hz, 0.0);
    for (const Received& r : preambles) {
      const double got =
          search.estimate(r.samples.data() + r.preamble_at, r.samples.size() - r.preamble_at);
      EXPECT_EQ(got, fine(r, 0.0, 20.0, c.step_hz));
      EXPECT_EQ(got, numpy_search(r, 0.0, 20.0, c.step_hz, 0.0).second);
    }
  }
}

TEST(CoarseOffset, ConcurrentFirstUseOfThePlanCache) {
  // Runs on a cold cache (each test runs in its own process), with more lengths than the
  // cache keeps, so that plans are created, shared and evicted while other threads run.
  const Received r = received(300, 4, -61.0, 0);
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < 40; ++i) lengths.push_back(4000 + 379 * i);
  ASSERT_LE(lengths.back(), r.samples.size());
  constexpr int kThreads = 8;
  std::vector<std::vector<double>> got(kThreads, std::vector<double>(lengths.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < lengths.size(); ++k) {
        const std::size_t i = (k + 5 * t) % lengths.size();
        got[t][i] = estimate_coarse_frequency_offset(r.samples.data(), lengths[i], r.nominal, 500);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const double expected =
        estimate_coarse_frequency_offset(r.samples.data(), lengths[i], r.nominal, 500);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t][i], expected) << lengths[i];
  }
}

}  // namespace
}  // namespace velkor::dsp

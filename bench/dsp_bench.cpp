// Throughput of the symbol layer and of the searches of the receiver: the demodulator, the
// preamble detector and the offset searches over 10 s and 60 s of 300-baud 4-tone audio.
// "x_realtime" is seconds of audio per second.
//
// The coarse search is measured on a 60 s window (1080000 samples, a smooth length), on a
// prime length next to it (1080007), on a window that grows by 100 ms every iteration as a
// live receiver's does (a new transform length each time, so planning is part of the figure)
// and on 600 s (the batch decode of a long recording).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "velkor/codec/modem_config.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/dsp/frequency_offset.hpp"
#include "velkor/dsp/modulator.hpp"

namespace {

using namespace velkor;

const codec::ModemConfig& config() {
  static const codec::ModemConfig c{codec::ModemConfig::Options{}};  // 300 baud, 4 tones
  return c;
}

// Block copies (preamble + 256 random data symbols each) with a little noise.
std::vector<float> block_copies(double seconds) {
  const dsp::WaveformConfig& w = config().waveform;
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> tone(0, w.num_tones - 1);
  std::vector<int> symbols;
  const auto total = static_cast<std::size_t>(seconds * w.baud);
  while (symbols.size() < total) {
    const std::vector<int>& p = codec::preamble_for(w.num_tones);
    symbols.insert(symbols.end(), p.begin(), p.end());
    for (int i = 0; i < 256; ++i) symbols.push_back(tone(rng));
  }
  symbols.resize(total);
  std::vector<float> y = dsp::modulate(symbols, w);
  std::normal_distribution<double> noise(0.0, 0.05);
  for (float& x : y) x = static_cast<float>(x + noise(rng));
  return y;
}

const std::vector<float>& ten_seconds() {
  static const std::vector<float> samples = block_copies(10.0);
  return samples;
}

// 60 s and a few samples more (for the prime length).
const std::vector<float>& sixty_seconds() {
  static const std::vector<float> samples = [] {
    std::vector<float> y = block_copies(60.0);
    y.resize(y.size() + 64, 0.0f);
    return y;
  }();
  return samples;
}

void set_realtime(benchmark::State& state, double seconds_per_iteration) {
  state.counters["x_realtime"] = benchmark::Counter(
      seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A preset rate's grid (45 baud: 200 Hz spacing, 300 baud: 300 Hz) with that many tones.
dsp::WaveformConfig waveform(std::int64_t baud, std::int64_t tones) {
  const double spacing = baud == 45 ? 200.0 : 300.0;
  return dsp::WaveformConfig(static_cast<double>(baud), 18000.0, 1500.0, spacing, 0.25,
                             static_cast<int>(tones));
}

double seconds_of(std::size_t samples) {
  return static_cast<double>(samples) / config().waveform.sample_rate;
}

void BM_DemodulateSoft(benchmark::State& state) {
  const std::vector<float>& y = ten_seconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::demodulate_soft(y, config().waveform, 12.0));
  }
  set_realtime(state, seconds_of(y.size()));
}
BENCHMARK(BM_DemodulateSoft)->Unit(benchmark::kMillisecond);

// Arg: seconds of audio (10 or 60).
void BM_FindPreamblePeaks(benchmark::State& state) {
  const std::size_t samples = static_cast<std::size_t>(state.range(0)) * 18000;
  const dsp::Magnitudes m =
      dsp::demodulate_soft(sixty_seconds().data(), samples, config().waveform, 0.0);
  const std::vector<int>& p = codec::preamble_for(4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::find_preamble_peaks(m, p, config()));
  }
  set_realtime(state, seconds_of(samples));
}
BENCHMARK(BM_FindPreamblePeaks)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_SoftBits(benchmark::State& state) {
  const dsp::Magnitudes m = dsp::demodulate_soft(ten_seconds(), config().waveform, 0.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::soft_bits_from_magnitudes(m, 4));
  }
  set_realtime(state, 10.0);
}
BENCHMARK(BM_SoftBits)->Unit(benchmark::kMillisecond);

// Arg: the window length in samples.
void BM_CoarseOffset(benchmark::State& state) {
  const std::vector<float>& y = sixty_seconds();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dsp::estimate_coarse_frequency_offset(y.data(), n, config().waveform, 500.0));
  }
  set_realtime(state, seconds_of(n));
}
BENCHMARK(BM_CoarseOffset)
    ->Arg(180000)   // 10 s
    ->Arg(1080000)  // 60 s, 2^6 3^3 5^4
    ->Arg(1080007)  // a prime
    ->Unit(benchmark::kMillisecond);

// A live receiver's window: 40 to 60 s of audio growing by 100 ms per call, each call a
// length the process has not transformed before (of any factors: the start is 7 samples
// past a round count).
void BM_CoarseOffsetGrowingWindow(benchmark::State& state) {
  const std::vector<float>& y = sixty_seconds();
  std::size_t n = 720007;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dsp::estimate_coarse_frequency_offset(y.data(), n, config().waveform, 500.0));
    n = n + 1800 < y.size() ? n + 1800 : 720000 + (n % 1800) + 1;
  }
}
BENCHMARK(BM_CoarseOffsetGrowingWindow)->Unit(benchmark::kMillisecond);

// 600 s in one call, as a batch decode of a long recording makes it.
void BM_CoarseOffsetLongRecording(benchmark::State& state) {
  const std::vector<float>& minute = sixty_seconds();
  std::vector<float> y;
  for (int i = 0; i < 10; ++i) y.insert(y.end(), minute.begin(), minute.begin() + 1080000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dsp::estimate_coarse_frequency_offset(y.data(), y.size(), config().waveform, 500.0));
  }
  set_realtime(state, 600.0);
}
BENCHMARK(BM_CoarseOffsetLongRecording)->Unit(benchmark::kMillisecond)->Iterations(3);

// One preamble (32 symbols) at the default span of 20 Hz and step of 1 Hz, searched on its
// own: the free function builds the grid's sine and cosine tables for every call. Args:
// baud, tones.
void BM_FineOffset(benchmark::State& state) {
  const dsp::WaveformConfig w = waveform(state.range(0), state.range(1));
  const std::vector<float>& y = sixty_seconds();
  const std::vector<int>& p = codec::preamble_for(w.num_tones);
  const std::size_t length = 32 * static_cast<std::size_t>(w.samples_per_symbol());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dsp::estimate_frequency_offset(y.data(), length, w, p, 20.0, 1.0, 3.0));
  }
}
BENCHMARK(BM_FineOffset)->Args({300, 4})->Args({45, 16})->Unit(benchmark::kMicrosecond);

#ifndef VELKOR_BENCH_WITHOUT_FINE_SEARCH_CLASS
// The same per preamble of a decode call with several preambles: the tables are built once
// by the FineOffsetSearch, here for 8 preambles per call.
void BM_FineOffsetSearchPerPreamble(benchmark::State& state) {
  const dsp::WaveformConfig w = waveform(state.range(0), state.range(1));
  const std::vector<float>& y = sixty_seconds();
  const std::vector<int>& p = codec::preamble_for(w.num_tones);
  const std::size_t length = 32 * static_cast<std::size_t>(w.samples_per_symbol());
  constexpr int kPreambles = 8;
  for (auto _ : state) {
    const dsp::FineOffsetSearch search(w, p, 20.0, 1.0, 3.0);
    for (int i = 0; i < kPreambles; ++i) {
      benchmark::DoNotOptimize(search.estimate(y.data() + i * length, length));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPreambles);
}
BENCHMARK(BM_FineOffsetSearchPerPreamble)
    ->Args({300, 4})
    ->Args({45, 16})
    ->Unit(benchmark::kMicrosecond);
#endif

void BM_Modulate(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> tone(0, 3);
  std::vector<int> symbols(3000);
  for (int& s : symbols) s = tone(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::modulate(symbols, config().waveform));
  }
  set_realtime(state, 10.0);
}
BENCHMARK(BM_Modulate)->Unit(benchmark::kMillisecond);

}  // namespace

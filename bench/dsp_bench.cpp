// Throughput of the symbol layer and of the searches of the receiver: the demodulator and the
// preamble detector over 10 s of 300-baud 4-tone audio, the blind offset search over the same,
// and the fine offset search on one preamble. "x_realtime" is seconds of audio per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velkor/codec/modem_config.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/dsp/frequency_offset.hpp"
#include "velkor/dsp/modulator.hpp"

namespace {

using namespace velkor;

constexpr double kSeconds = 10.0;

const codec::ModemConfig& config() {
  static const codec::ModemConfig c{codec::ModemConfig::Options{}};  // 300 baud, 4 tones
  return c;
}

// 10 s of block copies (preamble + 256 random data symbols each) with a little noise.
const std::vector<float>& ten_seconds() {
  static const std::vector<float> samples = [] {
    const dsp::WaveformConfig& w = config().waveform;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> tone(0, w.num_tones - 1);
    std::vector<int> symbols;
    const auto total = static_cast<std::size_t>(kSeconds * w.baud);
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
  }();
  return samples;
}

void set_realtime(benchmark::State& state, double seconds_per_iteration) {
  state.counters["x_realtime"] = benchmark::Counter(
      seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DemodulateSoft(benchmark::State& state) {
  const std::vector<float>& y = ten_seconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::demodulate_soft(y, config().waveform, 12.0));
  }
  set_realtime(state, kSeconds);
}
BENCHMARK(BM_DemodulateSoft)->Unit(benchmark::kMillisecond);

void BM_FindPreamblePeaks(benchmark::State& state) {
  const dsp::Magnitudes m = dsp::demodulate_soft(ten_seconds(), config().waveform, 0.0);
  const std::vector<int>& p = codec::preamble_for(4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::find_preamble_peaks(m, p, config()));
  }
  set_realtime(state, kSeconds);
}
BENCHMARK(BM_FindPreamblePeaks)->Unit(benchmark::kMillisecond);

void BM_SoftBits(benchmark::State& state) {
  const dsp::Magnitudes m = dsp::demodulate_soft(ten_seconds(), config().waveform, 0.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::soft_bits_from_magnitudes(m, 4));
  }
  set_realtime(state, kSeconds);
}
BENCHMARK(BM_SoftBits)->Unit(benchmark::kMillisecond);

void BM_CoarseOffset(benchmark::State& state) {
  const std::vector<float>& y = ten_seconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dsp::estimate_coarse_frequency_offset(y.data(), y.size(), config().waveform, 500.0));
  }
  set_realtime(state, kSeconds);
}
BENCHMARK(BM_CoarseOffset)->Unit(benchmark::kMillisecond);

// One preamble (32 symbols, 1920 samples) at the default span of 20 Hz and step of 1 Hz.
void BM_FineOffset(benchmark::State& state) {
  const std::vector<float>& y = ten_seconds();
  const std::vector<int>& p = codec::preamble_for(4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dsp::estimate_frequency_offset(y.data(), 32 * 60, config().waveform, p, 20.0, 1.0, 3.0));
  }
}
BENCHMARK(BM_FineOffset)->Unit(benchmark::kMicrosecond);

void BM_Modulate(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> tone(0, 3);
  std::vector<int> symbols(3000);
  for (int& s : symbols) s = tone(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::modulate(symbols, config().waveform));
  }
  set_realtime(state, kSeconds);
}
BENCHMARK(BM_Modulate)->Unit(benchmark::kMillisecond);

}  // namespace

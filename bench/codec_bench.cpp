// Batch decode and encode of a clean 60-second transmission at 300 baud with 4 tones (the
// default preset: 31 blocks of 13 bytes, two 0.96 s copies each, and the closing preamble).
// The counter "x_realtime" is the air time divided by the time taken, on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "velkor/codec/baud_presets.hpp"
#include "velkor/codec/decoder.hpp"
#include "velkor/codec/encoder.hpp"

namespace {

using velkor::codec::ModemConfig;

ModemConfig default_preset() {
  const velkor::BaudPreset& preset = velkor::baud_presets().at(300.0);
  ModemConfig::Options o;
  o.waveform = velkor::dsp::WaveformConfig(300.0, 18000.0, 1500.0, preset.tone_spacing_hz, 1.0, 4);
  o.rs_data_bytes = preset.rs_data_bytes;
  o.rs_parity_bytes = preset.rs_parity_bytes;
  o.block_repeats = preset.block_repeats;
  o.sync_every_blocks = preset.sync_every_blocks;
  return ModemConfig(o);
}

std::vector<std::uint8_t> sixty_seconds_of_bytes() {
  // 60 s / (2 copies x 0.96 s) = 31 blocks of 13 bytes.
  std::mt19937 engine(1);
  std::vector<std::uint8_t> bytes(31 * 13);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine() & 0xFF);
  return bytes;
}

void BM_Decode60s(benchmark::State& state) {
  const ModemConfig config = default_preset();
  const std::vector<std::uint8_t> bytes = sixty_seconds_of_bytes();
  const std::vector<float> samples = velkor::codec::encode(bytes, config);
  const double air_seconds = static_cast<double>(samples.size()) / config.waveform.sample_rate;
  // One untimed decode first: the FFT plan of this buffer length is made once per process
  // (for some lengths that costs more than the transform itself) and then reused.
  velkor::codec::decode(samples, config, false, nullptr);
  for (auto _ : state) {
    velkor::codec::DecodeResult r = velkor::codec::decode(samples, config, false, nullptr);
    if (r.payload != bytes) state.SkipWithError("decode lost bytes");
    benchmark::DoNotOptimize(r);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      air_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["air_s"] = air_seconds;
}
BENCHMARK(BM_Decode60s)->Unit(benchmark::kMillisecond);

void BM_Encode60s(benchmark::State& state) {
  const ModemConfig config = default_preset();
  const std::vector<std::uint8_t> bytes = sixty_seconds_of_bytes();
  double air_seconds = 0.0;
  for (auto _ : state) {
    std::vector<float> samples = velkor::codec::encode(bytes, config);
    air_seconds = static_cast<double>(samples.size()) / config.waveform.sample_rate;
    benchmark::DoNotOptimize(samples);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      air_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["air_s"] = air_seconds;
}
BENCHMARK(BM_Encode60s)->Unit(benchmark::kMillisecond);

}  // namespace

// The live receiver idling on noise: one 100 ms push (as the live loop's poll delivers it)
// into a StreamingRxDecoder that has already heard two minutes of noise, at each preset
// rate. Reports the mean time per push and the longest single push seen; the work per
// second of audio must not grow with the noise heard before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "velkor/api/build_config.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace {

constexpr std::size_t kRate = 18000;
constexpr std::size_t kPoll = kRate / 10;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, 0.3f);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

void BM_NoisePush(benchmark::State& state) {
  velkor::api::ModemOptions o;
  o.baud = static_cast<double>(state.range(0));
  velkor::streaming::StreamingRxDecoder decoder(velkor::api::build_config(o, 100),
                                                [](const std::vector<std::uint8_t>&) {});
  const std::vector<float> audio = noise(600 * kRate, 1);
  std::size_t at = 0;
  auto push = [&] {
    decoder.push(audio.data() + at, kPoll);
    at = (at + kPoll) % (audio.size() - kPoll);
  };
  for (std::size_t i = 0; i < 1200; ++i) push();  // two minutes heard already
  double longest = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    push();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    longest = std::max(longest, s);
    state.SetIterationTime(s);
  }
  state.counters["longest_ms"] = longest * 1e3;
  // Time per push over the 100 ms of audio it carries, in percent of one core.
  state.counters["core_share_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NoisePush)
    ->Arg(45)
    ->Arg(300)
    ->Arg(1200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3000);

}  // namespace

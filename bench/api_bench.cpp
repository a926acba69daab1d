// api::rx from a WAV file: 10 s of silence, a 60-second 300-baud 4-tone transmission (with
// its pilots), 10 s of silence. The "realtime" counter is seconds of audio decoded per
// second of wall time on one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "velkor/api/rx.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/audio/wav.hpp"

namespace {

constexpr int kRate = 18000;

struct Recording {
  std::string path;
  std::vector<std::uint8_t> payload;
  double seconds = 0.0;
  ~Recording() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

const Recording& recording() {
  static const Recording rec = [] {
    Recording r;
    char name[] = "/tmp/velkor_api_bench_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    r.path = name;
    // 31 blocks of 13 bytes, two 0.96 s copies each: 59.5 s, 60 s with pilots and the
    // closing preamble.
    std::mt19937 gen(1);
    r.payload.resize(31 * 13);
    for (auto& b : r.payload) b = static_cast<std::uint8_t>(gen());
    velkor::api::TxTarget target;
    target.wav = r.path;
    velkor::api::tx(r.payload, velkor::api::ModemOptions{}, 100, target);
    const std::vector<float> stream = velkor::audio::read_wav(r.path, kRate).samples;
    std::vector<float> samples(10 * kRate, 0.0f);
    samples.insert(samples.end(), stream.begin(), stream.end());
    samples.insert(samples.end(), 10 * kRate, 0.0f);
    velkor::audio::write_wav(r.path, samples, kRate);
    r.seconds = static_cast<double>(samples.size()) / kRate;
    return r;
  }();
  return rec;
}

void BM_RxWav(benchmark::State& state) {
  const Recording& rec = recording();
  velkor::api::RxSource source;
  source.wav = rec.path;
  for (auto _ : state) {
    const std::vector<std::uint8_t> got = velkor::api::rx(
        source, velkor::api::ModemOptions{}, velkor::ByteSink{}, velkor::StopPredicate{});
    if (got != rec.payload) {
      state.SkipWithError("decoded bytes differ from the transmitted ones");
      break;
    }
    benchmark::DoNotOptimize(got.data());
  }
  state.counters["audio_s"] = rec.seconds;
  state.counters["realtime"] = benchmark::Counter(
      rec.seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RxWav)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

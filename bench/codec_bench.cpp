// Batch decode and encode of a clean 60-second transmission at 300 baud with 4 tones (the
// default preset: 31 blocks of 13 bytes, two 0.96 s copies each, and the closing preamble).
// The counter "x_realtime" is the air time divided by the time taken, on one core. Beside
// them, minimodem decoding 60 s of its own 300-baud signal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "velkor/codec/baud_presets.hpp"
#include "velkor/codec/decoder.hpp"
#include "velkor/codec/encoder.hpp"

extern char** environ;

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

// minimodem (a Bell 103 style FSK modem, a Debian package) decoding 60 s of its own
// 300-baud signal from a WAV file, as a process per call like a user runs it, beside the
// batch decode above. Skipped, with a message, where minimodem is not installed.
int run_quietly(const std::vector<std::string>& argv, const char* input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input != nullptr ? input : "/dev/null", O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_MinimodemRx60s(benchmark::State& state) {
  char dir[] = "/tmp/velkor_minimodem_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string text = std::string(dir) + "/text", wav = std::string(dir) + "/rx.wav";
  {
    // 10 bits a character at 300 baud: 1800 characters are 60 s.
    std::ofstream out(text);
    std::mt19937 engine(1);
    for (int i = 0; i < 1800; ++i) out << static_cast<char>('a' + engine() % 26);
  }
  if (run_quietly({"minimodem", "--tx", "300", "-f", wav}, text.c_str()) != 0) {
    state.SkipWithError("minimodem is not installed (Debian package minimodem); skipped");
  } else {
    for (auto _ : state) {
      if (run_quietly({"minimodem", "--rx", "300", "-q", "-f", wav}, nullptr) != 0) {
        state.SkipWithError("minimodem --rx failed");
        break;
      }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  std::remove(text.c_str());
  std::remove(wav.c_str());
  rmdir(dir);
}
BENCHMARK(BM_MinimodemRx60s)->Unit(benchmark::kMillisecond)->UseRealTime();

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

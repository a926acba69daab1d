// WAV reading and writing throughput: one minute of 18000 Hz audio, read in the 100 ms
// blocks the receiver asks for, and written in the chunks the transmitter produces.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "velkor/audio/wav.hpp"

namespace {

constexpr int kRate = 18000;
constexpr size_t kFrames = 60 * kRate;
// 1800 frames, which divides the minute into exactly 600 blocks; the write benchmark depends on
// there being no remainder.
constexpr size_t kBlock = kRate / 10;

std::string scratch_path(const char* name) {
  // The process id and the name keep concurrent runs, and the benchmarks within one run, from
  // sharing a file.
  return "/tmp/velkor-wav-bench-" + std::to_string(::getpid()) + "-" + name + ".wav";
}

std::vector<float> signal() {
  std::vector<float> s(kFrames);
  // The peak of 0.8 stays inside full scale; as 16-bit PCM it is at most 26214, so the conversion
  // below cannot overflow.
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.8f * std::sin(0.05f * static_cast<float>(i));
  return s;
}

// A two-channel 16-bit PCM file, written byte by byte.
void write_stereo_pcm16(const std::string& path, const std::vector<float>& s) {
  // Low byte first, as RIFF requires, whatever the byte order of the host. u32 builds on it, low
  // half first.
  auto u16 = [](std::string& b, uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::string& b, uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
  };
  const uint32_t data_size = static_cast<uint32_t>(s.size() * 4);
  std::string b = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of the fmt chunk and 8
  // of the data header make 36, plus the samples.
  u32(b, 36 + data_size);
  b += "WAVEfmt ";
  u32(b, 16);
  // Format 1 is integer PCM. The fields after it must agree: 2 channels x 2 bytes = 4 bytes a
  // frame, and 18000 x 4 = 72000 bytes a second.
  u16(b, 1);
  u16(b, 2);
  u32(b, kRate);
  u32(b, kRate * 4);
  u16(b, 4);
  u16(b, 16);
  b += "data";
  u32(b, data_size);
  for (float v : s) {
    const auto q = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f)));
    u16(b, q);
    // The second channel is the first one negated. The negation is done in int, then stored back
    // as its 16-bit pattern.
    u16(b, static_cast<uint16_t>(-static_cast<int16_t>(q)));
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the reader opens it.
  std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

void read_blocks(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    // A reader is opened per iteration, so opening the file is part of the time. An empty block
    // marks the end.
    velkor::audio::WavReader reader(path);
    size_t frames = 0;
    for (;;) {
      const std::vector<float> block = reader.read(kBlock);
      if (block.empty()) break;
      frames += block.size();
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

void BM_ReadFloatMono(benchmark::State& state) {
  const std::string path = scratch_path("f32");
  velkor::audio::write_wav(path, signal(), kRate);
  read_blocks(state, path);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadFloatMono)->Unit(benchmark::kMillisecond);

void BM_ReadPcm16Stereo(benchmark::State& state) {
  const std::string path = scratch_path("s16");
  write_stereo_pcm16(path, signal());
  read_blocks(state, path);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadPcm16Stereo)->Unit(benchmark::kMillisecond);

void BM_WriteFloatMono(benchmark::State& state) {
  const std::string path = scratch_path("out");
  const std::vector<float> s = signal();
  for (auto _ : state) {
    velkor::audio::WavWriter writer(path, kRate);
    // Takes a full block without checking what is left, which holds only because kFrames is a
    // multiple of kBlock.
    for (size_t at = 0; at < s.size(); at += kBlock) writer.write(s.data() + at, kBlock);
    writer.close();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  std::remove(path.c_str());
}
BENCHMARK(BM_WriteFloatMono)->Unit(benchmark::kMillisecond);

}  // namespace

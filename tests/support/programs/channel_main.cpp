// velkor-channel: the test channel (channel.hpp) as a program, so that the whole chain can be
// run the way a user runs it, with files and pipes between processes:
//
//   velkor-modem tx --modem-wav a.wav < in.bin
//   velkor-channel --snr-db 0 --offset-hz 37.5 --lead-s 1.5 a.wav b.wav
//   velkor-modem rx --modem-wav b.wav > out.bin
//
// or, with raw 32-bit float samples (host byte order, sox's "-t f32") on the pipes:
//
//   sox a.wav -t f32 - | velkor-channel --snr-db 0 | sox -t f32 -r 18000 -c 1 - b.wav
//
// The whole input is read before anything is written: the frequency shift works on the
// analytic signal of the whole recording, and the noise level is set by the signal's mean
// power. Exit status 0 on success, 1 on a failure to read or write, 2 on bad options.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/channel.hpp"
#include "velkor/audio/wav.hpp"

namespace {

const char* const kStdio = "-";

std::vector<float> read_raw_stdin() {
  std::vector<char> bytes;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
    bytes.insert(bytes.end(), buf, buf + n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(stdin)) {
    throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
  }
  if (bytes.size() % sizeof(float) != 0) {
    throw std::runtime_error("raw input is not a whole number of 32-bit float samples");
  }
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

void write_raw_stdout(const std::vector<float>& samples) {
  if (std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) != samples.size() ||
      std::fflush(stdout) != 0) {
    throw std::runtime_error(std::string("cannot write to standard output: ") +
                             std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string input = kStdio;
  std::string output = kStdio;
  double raw_sample_rate = velkor::test::kChannelSampleRate;
  velkor::test::ChannelOptions channel;

  CLI::App app{"Test radio channel: frequency offset, silence around the signal, white noise."};
  app.add_option("input", input,
                 "WAV file to read; - (the default) reads raw 32-bit float samples from "
                 "standard input.");
  app.add_option("output", output,
                 "WAV file to write; - (the default) writes raw 32-bit float samples to "
                 "standard output.");
  app.add_option("--snr-db", channel.snr_db,
                 "Signal-to-noise ratio in 2500 Hz, in dB, the signal power being the mean "
                 "square of the input. Default: no noise.");
  app.add_option("--offset-hz", channel.offset_hz,
                 "Frequency offset added to every component of the signal, in Hz.")
      ->check(CLI::Range(-1e5, 1e5));
  app.add_option("--lead-s", channel.lead_seconds,
                 "Seconds of silence before the signal (noise too, with --snr-db).")
      ->check(CLI::Range(0.0, 3600.0));
  app.add_option("--tail-s", channel.trail_seconds,
                 "Seconds of silence after the signal (noise too, with --snr-db).")
      ->check(CLI::Range(0.0, 3600.0));
  app.add_option("--seed", channel.seed, "Seed of the noise generator.")->default_val(1);
  app.add_option("--sample-rate", raw_sample_rate,
                 "Sample rate of raw input, in Hz; a WAV input carries its own.")
      ->default_val(velkor::test::kChannelSampleRate)
      ->check(CLI::PositiveNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;  // --help is a ParseError that exits 0
  }

  if (std::isnan(channel.snr_db)) {
    std::fprintf(stderr, "velkor-channel: error: --snr-db must be a number\n");
    return 2;
  }
  try {
    std::vector<float> samples;
    if (input == kStdio) {
      samples = read_raw_stdin();
      channel.sample_rate = raw_sample_rate;
    } else {
      velkor::audio::WavData wav = velkor::audio::read_wav(input, 0.0);
      samples = std::move(wav.samples);
      channel.sample_rate = wav.sample_rate;
    }
    const std::vector<float> received = velkor::test::apply_channel(samples, channel);
    if (output == kStdio) {
      write_raw_stdout(received);
    } else {
      velkor::audio::write_wav(output, received, channel.sample_rate);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor-channel: error: %s\n", e.what());
    return 1;
  }
  return 0;
}

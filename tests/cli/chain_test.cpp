// The whole chain as a user runs it, one process per stage, with real files and pipes:
//
//   velkor-modem tx --modem-wav a.wav < in  |  velkor-channel ... a.wav b.wav
//   velkor-modem rx --modem-wav b.wav > out
//
// and sox in between where a recording passes through other tools. Every case must give the
// bytes back exactly, with exit status 0 and nothing on standard error. The SNRs (in 2500 Hz)
// sit at least 3 dB above the level from which each mode was measured to deliver every byte:
// about -2 dB for 300 baud with 2, 4 or 8 tones, +3 dB for 1200 baud, -10 dB for 45 baud.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_dir.hpp"

namespace velkor::test {
namespace {

std::string modem() { return build_dir() + "/cli/velkor-modem"; }
std::string channel() { return build_dir() + "/tests/velkor-channel"; }

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(byte(gen));
  return s;
}

std::string shown(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every stage runs in the test's own directory, so the modem's log file lands there too.
class Chain : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "") {
    ProcessOptions o;
    o.cwd = dir_.path();
    o.stdin_data = input;
    return run_process(argv, o);
  }

  // A stage that must succeed: status 0 (sox warns about clipping on standard error).
  void stage(const std::vector<std::string>& argv, const std::string& input = "") {
    const ProcessResult r = run(argv, input);
    ASSERT_EQ(r.exit_code, 0) << shown(argv) << "\n" << r.err;
  }

  void transmit(const std::vector<std::string>& mode, const std::string& bytes,
                const std::string& wav) {
    const ProcessResult t = run(concat({modem(), "tx", "--modem-wav", wav}, mode), bytes);
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
  }

  void expect_received(const std::vector<std::string>& mode, const std::string& wav,
                       const std::string& bytes) {
    const std::vector<std::string> argv = concat({modem(), "rx", "--modem-wav", wav}, mode);
    const ProcessResult r = run(argv);
    EXPECT_EQ(r.exit_code, 0) << shown(argv);
    EXPECT_EQ(r.err, "") << shown(argv);
    EXPECT_EQ(r.out.size(), bytes.size()) << shown(argv);
    EXPECT_TRUE(r.out == bytes) << shown(argv) << ": the bytes differ";
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

struct ChannelCase {
  const char* name;
  std::vector<std::string> mode;  // modem options, the same for tx and rx
  double snr_db;                  // in 2500 Hz
  double offset_hz;
  double lead_s;  // noise before the signal
  double tail_s;  // noise after it
  std::size_t bytes;
};

std::string number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

class ChainThroughChannel : public Chain, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChainThroughChannel, DeliversTheExactBytes) {
  const ChannelCase& c = GetParam();
  const std::string bytes = random_bytes(c.bytes, 17);
  ASSERT_NO_FATAL_FAILURE(transmit(c.mode, bytes, file("a.wav")));
  ASSERT_NO_FATAL_FAILURE(stage({channel(), "--snr-db", number(c.snr_db), "--offset-hz",
                                 number(c.offset_hz), "--lead-s", number(c.lead_s), "--tail-s",
                                 number(c.tail_s), "--seed", "5", file("a.wav"), file("b.wav")}));
  // Both files have the 44-byte header and 4 bytes a sample: the channel added exactly the
  // lead and tail samples.
  const auto added =
      static_cast<std::size_t>(std::lround(c.lead_s * 18000.0) + std::lround(c.tail_s * 18000.0));
  EXPECT_EQ(read_file(file("b.wav")).size(), read_file(file("a.wav")).size() + 4 * added);
  expect_received(c.mode, file("b.wav"), bytes);
}

// At 300 baud a symbol lasts 60 samples and 1.37 s (24660 samples) is a whole number of
// them, so the off-grid start there is 1.3725 s (411.75 symbols); at 45 baud (400 samples a
// symbol) 1.37 s itself is 61.65 symbols.
//
const ChannelCase kChannelCases[] = {
    {"Baud45Tones4", {"--modem-baud", "45"}, -6.0, 0.0, 1.37, 0.5, 60},
    {"Baud300Tones4", {"--modem-baud", "300"}, 1.0, 0.0, 0.5, 0.5, 1000},
    {"Baud1200Tones4", {"--modem-baud", "1200"}, 6.0, 0.0, 0.5, 0.5, 4000},
    {"Baud300Tones2", {"--modem-baud", "300", "--modem-num-tones", "2"}, 1.0, 0.0, 0.5, 0.5, 300},
    {"Baud300Tones8", {"--modem-baud", "300", "--modem-num-tones", "8"}, 1.0, 0.0, 0.5, 0.5, 1000},
    {"Offset300HzDown", {"--modem-baud", "300"}, 1.0, -300.0, 0.5, 0.5, 400},
    {"Offset420HzUp", {"--modem-baud", "300"}, 1.0, 420.0, 0.5, 0.5, 400},
    {"LeadingNoiseOffTheSymbolGrid", {"--modem-baud", "300"}, 1.0, 0.0, 1.3725, 0.3, 400},
};

INSTANTIATE_TEST_SUITE_P(Presets, ChainThroughChannel, ::testing::ValuesIn(kChannelCases),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) {
                           return std::string(info.param.name);
                         });

// The control: well below its limit (+3 dB) the 1200-baud mode loses blocks, so the channel's
// noise is really there at the level asked for. rx still ends normally.
TEST_F(Chain, BelowTheLimitTheChannelCostsBlocks) {
  const std::string bytes = random_bytes(200, 19);
  const std::vector<std::string> mode = {"--modem-baud", "1200"};
  ASSERT_NO_FATAL_FAILURE(transmit(mode, bytes, file("a.wav")));
  ASSERT_NO_FATAL_FAILURE(stage({channel(), "--snr-db", "-3", file("a.wav"), file("b.wav")}));
  const ProcessResult r = run(concat({modem(), "rx", "--modem-wav", file("b.wav")}, mode));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(r.out.size(), bytes.size());
}

// Raw 32-bit float samples through pipes, the channel reading standard input and writing
// standard output between two sox processes, as one shell pipeline.
TEST_F(Chain, RawSamplesThroughAShellPipeline) {
  const std::string bytes = random_bytes(300, 23);
  ASSERT_NO_FATAL_FAILURE(transmit({}, bytes, file("a.wav")));
  const std::string pipeline = "sox '" + file("a.wav") + "' -t f32 - | '" + channel() +
                               "' --snr-db 1 --offset-hz 37.5 --lead-s 0.7 --tail-s 0.4 --seed 9"
                               " | sox -t f32 -r 18000 -c 1 - '" +
                               file("b.wav") + "'";
  ASSERT_NO_FATAL_FAILURE(stage({"/bin/sh", "-c", "set -e; " + pipeline}));
  expect_received({}, file("b.wav"), bytes);
}

// Recordings that other tools made from the transmitter's file: resampled to 48000 Hz and
// back (sox's default high-quality rate effect), and a 16-bit integer PCM copy. The receiver
// reads sox's extensible float header and its integer PCM as they are.
TEST_F(Chain, SoxConvertedRecordingsDecode) {
  const std::string bytes = random_bytes(300, 29);
  ASSERT_NO_FATAL_FAILURE(transmit({}, bytes, file("a.wav")));
  ASSERT_NO_FATAL_FAILURE(stage({"sox", file("a.wav"), "-e", "floating-point", "-b", "32",
                                 file("c48.wav"), "rate", "48000"}));
  ASSERT_NO_FATAL_FAILURE(stage({"sox", file("c48.wav"), "-e", "floating-point", "-b", "32",
                                 file("c.wav"), "rate", "18000"}));
  ASSERT_NO_FATAL_FAILURE(
      stage({"sox", file("a.wav"), "-b", "16", "-e", "signed-integer", file("d.wav")}));
  expect_received({}, file("c.wav"), bytes);
  expect_received({}, file("d.wav"), bytes);

  // The 48000 Hz intermediate is refused, not decoded at the wrong rate.
  const ProcessResult r = run({modem(), "rx", "--modem-wav", file("c48.wav")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: WAV sample rate 48000 Hz does not match expected 18000 Hz\n");
}

}  // namespace
}  // namespace velkor::test

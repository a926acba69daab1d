#include "velkor/audio/playback_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_tools.hpp"
#include "tests/support/no_audio_device.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/pulse_tool_reference.hpp"
#include "tests/support/sample_recorder.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/audio/device.hpp"
#include "velkor/audio/live_input_stream.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::audio {
namespace {

using test::FakeTools;
using test::SampleRecorder;
using test::ScopedEnv;
using namespace std::chrono_literals;

constexpr int kRate = 18000;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string as_bytes(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// Uniform noise that never holds an exact zero, so that its first sample marks its start
// in a recording of silence.
std::vector<float> noise(std::size_t count) {
  std::mt19937 rng(20261231);
  std::uniform_real_distribution<float> dist(0.05f, 0.6f);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = (i % 2 ? -1.0f : 1.0f) * dist(rng);
  return out;
}

std::vector<float> tone(double hz, double amplitude, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / kRate));
  }
  return out;
}

// Energy of x[begin, end) at hz (Goertzel), normalised so that a full-scale-amplitude A
// sine at hz gives A*A/2 per sample times the count.
double tone_energy(const std::vector<float>& x, std::size_t begin, std::size_t end, double hz) {
  const double w = 2.0 * M_PI * hz / kRate;
  double re = 0, im = 0;
  for (std::size_t i = begin; i < end; ++i) {
    re += x[i] * std::cos(w * (i - begin));
    im -= x[i] * std::sin(w * (i - begin));
  }
  return 2.0 * (re * re + im * im) / static_cast<double>(end - begin);
}

struct RoundTrip {
  const char* name;
  std::string output_hint;                 // "" = PortAudio's default output
  std::optional<std::string> input_pulse;  // a parec source, else PortAudio's default input
  bool bit_exact;
};

void PrintTo(const RoundTrip& p, std::ostream* out) { *out << p.name; }

class PlaybackRoundTrip : public test::PulseTest,
                          public ::testing::WithParamInterface<RoundTrip> {};

// Plays a signal while a capture of the null sink's monitor runs, and finds it again in the
// recording: bit for bit where nothing converts the samples (paplay to parec on the float32
// null sink), else as the tone's energy, to its very last milliseconds.
TEST_P(PlaybackRoundTrip, CaptureGivesBackWhatWasPlayed) {
  const RoundTrip& p = GetParam();
  AudioTarget input;
  if (p.input_pulse) input.pulse_name = *p.input_pulse;
  SampleRecorder recorder;
  LiveInputStream capture(kRate, recorder.callback(), input);
  capture.start();
  // The capture runs before anything plays.
  ASSERT_TRUE(recorder.wait_for(kRate / 5, 10s));

  const std::vector<float> signal = p.bit_exact ? noise(kRate / 2) : tone(1500.0, 0.5, kRate);
  {
    PlaybackStream playback(kRate, p.output_hint);
    for (std::size_t at = 0; at < signal.size(); at += 1000) {
      playback.write(signal.data() + at, std::min<std::size_t>(1000, signal.size() - at));
    }
    playback.close();
  }
  const std::size_t after_play = recorder.size();
  ASSERT_TRUE(recorder.wait_for(after_play + kRate / 2, 10s));
  capture.stop();
  const std::vector<float> got = recorder.samples();

  if (p.bit_exact) {
    std::size_t start = 0;
    while (start < got.size() && got[start] == 0.0f) ++start;
    ASSERT_LE(start + signal.size(), got.size());
    const std::vector<float> played(got.begin() + start, got.begin() + start + signal.size());
    EXPECT_EQ(played, signal);
    for (std::size_t i = start + signal.size(); i < got.size(); ++i) {
      ASSERT_EQ(got[i], 0.0f) << "after the signal, at " << i - start;
    }
    return;
  }
  // Underruns may insert silence and a resampler may smear the edges, but neither changes
  // the tone's energy; losing even 5 ms of a one-second tone takes 0.5 % of it.
  double total = 0.0, expected = 0.0;
  for (float x : got) total += static_cast<double>(x) * x;
  for (float x : signal) expected += static_cast<double>(x) * x;
  EXPECT_NEAR(total / expected, 1.0, 0.005) << "part of the tone was lost";
  // And it is the tone: blocks of 20 ms (30 periods) hold their energy at 1500 Hz.
  const std::size_t block = kRate / 50;
  double in_tone = 0.0;
  for (std::size_t at = 0; at + block <= got.size(); at += block) {
    in_tone += tone_energy(got, at, at + block, 1500.0);
  }
  EXPECT_GT(in_tone / total, 0.95);
}

std::vector<RoundTrip> round_trips() {
  const std::string sink = "velkor_test_sink", monitor = "velkor_test_sink.monitor";
  return {
      {"PaplayToParec", "pulse:" + sink, monitor, true},
      {"PaplayToPortAudio", "pulse:" + sink, std::nullopt, false},
      {"PortAudioToParec", "", monitor, false},
      {"PortAudioToPortAudio", "", std::nullopt, false},
      {"NamedPortAudioDeviceToParec", "velkor_test_pcm", monitor, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Backends, PlaybackRoundTrip, ::testing::ValuesIn(round_trips()),
                         [](const auto& info) { return std::string(info.param.name); });

class PlaybackStreamTest : public test::PulseTest {};

// The error of a paplay that fails while a few samples are played: it shows at close, and a
// second close does nothing.
std::string error_at_close(const std::string& hint) {
  PlaybackStream playback(kRate, hint);
  const std::vector<float> few(100, 0.1f);
  playback.write(few.data(), few.size());
  std::string what = "close succeeded";
  try {
    playback.close();
  } catch (const ConfigError& e) {
    what = e.what();
  }
  EXPECT_NO_THROW(playback.close());
  return what;
}

// The error of a paplay that fails during a long transmission: it shows at a write, after
// which writes and close do nothing.
std::string error_at_write(const std::string& hint) {
  PlaybackStream playback(kRate, hint);
  const std::vector<float> chunk(kRate / 10, 0.1f);
  std::string what = "every write succeeded";
  try {
    for (int i = 0; i < 600; ++i) playback.write(chunk.data(), chunk.size());
  } catch (const ConfigError& e) {
    what = e.what();
  }
  EXPECT_NO_THROW(playback.write(chunk.data(), chunk.size()));
  EXPECT_NO_THROW(playback.close());
  return what;
}

// A failing paplay names the sink and quotes paplay. A sink the server does not have is
// called missing and the message tells how to list the sinks; one it has is not, and the
// message says when paplay failed.
TEST_F(PlaybackStreamTest, PaplayThatFailsIsReportedAtWriteOrClose) {
  const std::string missing = "velkor_no_such_sink";
  const std::string not_found = "audio output device not found or cannot be opened: " + missing +
                                " (" + test::pulse_tool_failure("paplay", missing) +
                                "; list devices with: pactl list short sinks)";
  FakeTools tools;
  tools.add_script(
      "paplay", "head -c 400 > /dev/null; echo 'Stream error: Connection terminated' >&2; exit 1");
  const std::string failed =
      "audio output pulse:" + server().sink_name() + " failed: paplay exited 1";
  const std::string said = ": Stream error: Connection terminated";
  struct Case {
    const char* name;
    std::string path;  // "" = this process's PATH, with the real paplay
    std::string sink;
    std::string at_close, at_write;
  };
  const Case cases[] = {
      {"MissingSink", "", missing, not_found, not_found},
      {"ListedSink", tools.path() + ":" + std::getenv("PATH"), server().sink_name(), failed + said,
       failed + " before the transmission finished" + said},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> path;
    if (!c.path.empty()) path.emplace("PATH", c.path);
    EXPECT_EQ(error_at_close("pulse:" + c.sink), c.at_close);
    EXPECT_EQ(error_at_write("pulse:" + c.sink), c.at_write);
  }
}

// A stand-in paplay on a private PATH shows the command line and the bytes on the pipe.
class FakePaplayTest : public test::PulseTest {
 protected:
  void SetUp() override {
    test::PulseTest::SetUp();
    data_ = tools_.path() + "/played.raw";
  }
  void add_paplay(const std::string& tail) {
    tools_.add_script("paplay", "/bin/cat >> '" + data_ + "'; " + tail);
  }
  static std::string command(const std::string& device, int rate = kRate) {
    return "--device=" + device + "|--format=float32le|--rate=" + std::to_string(rate) +
           "|--channels=1|--raw";
  }

  FakeTools tools_;
  std::string data_;
};

TEST_F(FakePaplayTest, DeviceHintOrPulseSinkNamesTheSink) {
  add_paplay("exit 0");
  const ScopedEnv path("PATH", tools_.path());
  std::vector<std::string> log;
  Logger::configure_sink(
      [&log](LogLevel level, const std::string& name, const std::string& message) {
        if (level == LogLevel::Debug && name == "velkor.audio" && message.rfind("live", 0) == 0) {
          log.push_back(message);
        }
      },
      LogLevel::Debug);
  {
    const ScopedEnv sink("PULSE_SINK", std::string("from_env"));
    play({}, kRate, "");
    play({}, 17999.6, "named");
  }
  {
    const ScopedEnv sink("PULSE_SINK", std::nullopt);
    // No pactl, no name match, but paplay is there: the hint is the sink.
    play({}, 22050.4, "pulse:other");
  }
  Logger::silence();
  EXPECT_EQ(log, (std::vector<std::string>{"live tx: pulse:from_env at 18000 Hz",
                                           "live tx: pulse:named at 18000 Hz",
                                           "live tx: pulse:other at 22050 Hz"}));
  EXPECT_EQ(tools_.calls("paplay"), (std::vector<std::string>{command("from_env"), command("named"),
                                                              command("other", 22050)}));
}

TEST_F(FakePaplayTest, SamplesTravelAsRawFloats) {
  add_paplay("exit 0");
  const ScopedEnv path("PATH", tools_.path());
  const std::vector<float> a = {0.25f, -1.0f, 3.5e-7f}, b = {1.0f, -0.0f};
  std::vector<std::vector<float>> chunks = {a, {}, b};
  std::size_t next = 0;
  play_stream(
      [&](std::vector<float>& out) {
        EXPECT_TRUE(out.empty());
        if (next == chunks.size()) return false;
        out = chunks[next++];
        return true;
      },
      kRate, "pulse:s");
  EXPECT_EQ(read_file(data_), as_bytes(a) + as_bytes(b));

  // A source that ends at once still opens and closes the output.
  play_stream([](std::vector<float>&) { return false; }, kRate, "pulse:t");
  EXPECT_EQ(tools_.calls("paplay"), (std::vector<std::string>{command("s"), command("t")}));
}

TEST_F(FakePaplayTest, ExitAfterAllWritesFailsTheClose) {
  add_paplay("exit 1");
  const ScopedEnv path("PATH", tools_.path());
  PlaybackStream playback(kRate, "pulse:s");
  const std::vector<float> x(50, 0.5f);
  playback.write(x.data(), x.size());
  playback.write(x.data(), 0);
  try {
    playback.close();
    ADD_FAILURE() << "close succeeded";
  } catch (const ConfigError& e) {
    // No pactl on this PATH to show that the sink exists.
    EXPECT_STREQ(e.what(),
                 "audio output device not found or cannot be opened: s (paplay exited 1; list "
                 "devices with: pactl list short sinks)");
  }
  // Closed: nothing more happens.
  playback.write(x.data(), x.size());
  playback.abort();
  playback.close();
  EXPECT_EQ(read_file(data_), as_bytes(x));
}

// A write that may be stopped returns while paplay takes nothing, once stop turns true; the
// plain write would wait for as long as paplay does.
TEST_F(FakePaplayTest, StoppableWriteReturnsWhileTheOutputIsFull) {
  tools_.add_script("paplay", "exec /bin/sleep 60");
  const ScopedEnv path("PATH", tools_.path());
  PlaybackStream playback(kRate, "pulse:s");
  const std::vector<float> seconds(5 * kRate, 0.25f);  // more than the pipe holds
  int polls = 0;
  playback.write(seconds.data(), seconds.size(), [&polls] { return ++polls == 2; });
  EXPECT_EQ(polls, 2);
  playback.abort();
}

// Ctrl-C at a terminal ends paplay as well as the modem: a paplay that is gone while the
// write is being stopped is no failure, and the stream is closed.
TEST_F(FakePaplayTest, PaplayGoneWhileStoppingIsNoError) {
  tools_.add_script("paplay", "exit 0");
  const ScopedEnv path("PATH", tools_.path());
  PlaybackStream playback(kRate, "pulse:s");
  const std::vector<float> seconds(5 * kRate, 0.25f);  // more than the pipe holds
  EXPECT_NO_THROW(playback.write(seconds.data(), seconds.size(), [] { return true; }));
  EXPECT_NO_THROW(playback.close());
}

TEST_F(FakePaplayTest, AbortDropsTheChildAtOnce) {
  tools_.add_script("paplay", "exec /bin/sleep 60");
  const ScopedEnv path("PATH", tools_.path());
  PlaybackStream playback(kRate, "pulse:s");
  playback.abort();
  EXPECT_NO_THROW(playback.close());
  EXPECT_NO_THROW(playback.abort());
}

TEST_F(PlaybackStreamTest, PortAudioDeviceErrors) {
  try {
    PlaybackStream playback(kRate, "977");
    ADD_FAILURE() << "opened device 977";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "audio output device 977 does not exist");
  }
}

// Without a working ALSA device PortAudio has no default output (the one device defined
// cannot reach any server).
TEST_F(PlaybackStreamTest, NoDefaultOutputDevice) {
  test::expect_config_error_without_audio_device([] { PlaybackStream playback(kRate, ""); },
                                                 "no audio output device available");
}

}  // namespace
}  // namespace velkor::audio

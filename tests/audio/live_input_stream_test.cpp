#include "velkor/audio/live_input_stream.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/audio_targets.hpp"
#include "tests/support/child_processes.hpp"
#include "tests/support/fake_tools.hpp"
#include "tests/support/no_audio_device.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/pulse_tool_reference.hpp"
#include "tests/support/quiet_stderr.hpp"
#include "tests/support/sample_recorder.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::audio {
namespace {

using test::FakeTools;
using test::index;
using test::pulse;
using test::SampleRecorder;
using test::ScopedEnv;
using namespace std::chrono_literals;

constexpr int kRate = 18000;

class LiveInputStreamTest : public test::PulseTest {};

// A slow callback that notes any call made once stop has returned.
struct StopWatch {
  std::atomic<bool> stopped{false};
  std::atomic<int> calls{0}, late_calls{0};
  CaptureCallback callback() {
    return [this](const float*, std::size_t) {
      if (stopped.load()) ++late_calls;
      ++calls;
      std::this_thread::sleep_for(5ms);
    };
  }
};

TEST_F(LiveInputStreamTest, NoCallbackRunsAfterStop) {
  const AudioTarget targets[] = {pulse(server().monitor_name()), index(-1)};
  for (const AudioTarget& target : targets) {
    StopWatch watch;
    LiveInputStream capture(kRate, watch.callback(), target);
    capture.start();
    while (watch.calls.load() < 3) std::this_thread::sleep_for(5ms);
    capture.stop();
    watch.stopped = true;
    const int calls = watch.calls.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(watch.calls.load(), calls) << target.describe();
    EXPECT_EQ(watch.late_calls.load(), 0) << target.describe();
  }
}

TEST_F(LiveInputStreamTest, ParecDeliversFiftyMillisecondBlocksAndRestarts) {
  SampleRecorder recorder;
  LiveInputStream capture(kRate, recorder.callback(), pulse(server().monitor_name()));
  capture.start();
  capture.start();  // already running: nothing more is started
  ASSERT_TRUE(recorder.wait_for(5 * 900, 10s));
  capture.stop();
  capture.stop();
  for (std::size_t size : recorder.block_sizes()) EXPECT_EQ(size, 900u);
  // The monitor of a sink that nothing plays to is silence.
  for (float x : recorder.samples()) ASSERT_EQ(x, 0.0f);

  // A stopped capture starts again.
  const std::size_t before = recorder.size();
  capture.start();
  EXPECT_TRUE(recorder.wait_for(before + 3 * 900, 10s));
}

// A stand-in parec on a private PATH shows the command line and feeds chosen bytes.
TEST_F(LiveInputStreamTest, ParecCommandLineAndPartialSamples) {
  FakeTools tools;
  // 1.0f, 2.0f and two stray bytes of a third float, little-endian.
  tools.add_script("parec", "printf '\\000\\000\\200\\077\\000\\000\\000\\100\\001\\002'");
  const ScopedEnv path("PATH", tools.path());
  std::vector<std::string> log;
  Logger::configure_sink(
      [&log](LogLevel level, const std::string& name, const std::string& message) {
        if (level == LogLevel::Debug && name == "velkor.audio" && message.rfind("live", 0) == 0) {
          log.push_back(message);
        }
      },
      LogLevel::Debug);
  SampleRecorder recorder;
  LiveInputStream capture(16000, recorder.callback(), pulse("mic one"));
  capture.start();
  capture.start();
  Logger::silence();
  EXPECT_EQ(log, (std::vector<std::string>{"live rx: source pulse:mic one"}));
  ASSERT_TRUE(recorder.wait_for(2, 10s));
  capture.stop();
  EXPECT_EQ(recorder.samples(), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(tools.calls("parec"),
            (std::vector<std::string>{"--device=mic one|--format=float32le|--rate=16000|"
                                      "--channels=1|--raw|--latency-msec=100"}));
}

TEST_F(LiveInputStreamTest, StopEndsAParecThatSendsNothing) {
  FakeTools tools;
  tools.add_script("parec", "exec /bin/sleep 60");
  const ScopedEnv path("PATH", tools.path());
  SampleRecorder recorder;
  LiveInputStream capture(kRate, recorder.callback(), pulse("quiet"));
  capture.start();
  std::this_thread::sleep_for(50ms);  // let the reader block in its read
  capture.stop();
  EXPECT_EQ(recorder.blocks(), 0u);
}

TEST_F(LiveInputStreamTest, MissingParecStartsAndHearsNothing) {
  const ScopedEnv path("PATH", "/nonexistent");
  SampleRecorder recorder;
  {
    LiveInputStream capture(kRate, recorder.callback(), pulse("anything"));
    capture.start();
    std::this_thread::sleep_for(50ms);
  }  // the destructor stops it
  EXPECT_EQ(recorder.blocks(), 0u);

  LiveInputStream never_started(kRate, recorder.callback(), pulse("anything"));
  never_started.stop();
}

// Waits, at most 10 s, for the capture to report that it ended.
std::string wait_for_failure(LiveInputStream& capture) {
  for (int i = 0; i < 500; ++i) {
    const std::string failure = capture.failure();
    if (!failure.empty()) return failure;
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

// A parec that ends by itself is a failure of the capture, reported with what parec said;
// it is reaped at once, not left a zombie until the capture is stopped. An endpoint that
// the server lists is not called missing.
TEST_F(LiveInputStreamTest, ParecThatEndsIsAFailureOnceReaped) {
  struct Case {
    const char* name;
    std::string fake_parec;  // "" = the real one
    std::string path;        // PATH for the run
    std::string source;
    std::string expected;
  };
  FakeTools tools;
  tools.add_script("parec", "printf '\\000\\000\\200\\077'; echo 'Stream error: gone' >&2; exit 4");
  const std::string system_path = std::getenv("PATH");
  const std::string missing_source = "velkor_no_such_source";
  const std::string monitor = server().monitor_name();
  const Case cases[] = {
      {"MissingSource", "", system_path, missing_source,
       "audio input device not found or cannot be opened: " + missing_source + " (" +
           test::pulse_tool_failure("parec", missing_source) +
           "; list devices with: pactl list short sources)"},
      {"ListedSource", "fake", tools.path() + ":" + system_path, monitor,
       "audio input pulse:" + monitor + " failed: parec exited 4: Stream error: gone"},
      {"ParecNotInstalled", "", "/nonexistent", "anything",
       "audio input device not found or cannot be opened: anything (parec exited 127: the "
       "program could not be run; list devices with: pactl list short sources)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv path("PATH", c.path);
    SampleRecorder recorder;
    LiveInputStream capture(kRate, recorder.callback(), pulse(c.source));
    EXPECT_EQ(capture.failure(), "");  // not running
    capture.start();
    EXPECT_EQ(wait_for_failure(capture), c.expected);
    EXPECT_EQ(test::zombie_children(), std::vector<pid_t>{});
    EXPECT_EQ(capture.failure(), c.expected);  // it stays failed
    capture.stop();
    EXPECT_EQ(capture.failure(), "");
    if (!c.fake_parec.empty()) {
      EXPECT_EQ(recorder.samples(), std::vector<float>{1.0f});
    }
  }
}

// A PortAudio capture whose device goes away (its sound server is killed) is a failure
// too; a capture that runs is not.
TEST(LiveInputStreamFailure, PortAudioStreamThatEndsIsAFailure) {
  test::PulseServer own;
  own.start();
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : own.client_environment()) {
    env.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  const test::QuietStderr quiet;  // PortAudio reports the lost device on standard error
  SampleRecorder recorder;
  LiveInputStream capture(kRate, recorder.callback(), AudioTarget{});
  capture.start();
  ASSERT_TRUE(recorder.wait_for(kRate / 5, 10s));
  EXPECT_EQ(capture.failure(), "");
  ASSERT_EQ(::kill(own.pid(), SIGKILL), 0);
  EXPECT_EQ(wait_for_failure(capture), "audio input default stopped: PortAudio ended the stream");
  capture.stop();
  own.stop();
}

TEST_F(LiveInputStreamTest, UnknownInputDeviceIsAConfigError) {
  SampleRecorder recorder;
  LiveInputStream capture(kRate, recorder.callback(), index(977));
  try {
    capture.start();
    ADD_FAILURE() << "opened device 977";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "audio input device 977 does not exist");
  }
  capture.stop();  // idle after the failed start
}

// Without a working ALSA device PortAudio has no default input.
TEST_F(LiveInputStreamTest, NoDefaultInputDevice) {
  test::expect_config_error_without_audio_device(
      [] {
        LiveInputStream capture(
            kRate, [](const float*, std::size_t) {}, AudioTarget{});
        capture.start();
      },
      "no audio input device available");
}

}  // namespace
}  // namespace velkor::audio

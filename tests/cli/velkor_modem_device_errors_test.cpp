// The program against targets that are not there: an empty WAV path, a capture device that
// does not exist or goes away, a playback device that does not exist, and a tune stopped
// with Ctrl-C. Each must end with a clear error (or, for tune, release the transmitter at
// once) instead of reporting success, listening for ever or keeping the radio keyed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/pulse_tool_reference.hpp"
#include "tests/support/rigctld.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_dir.hpp"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

std::string binary() { return build_dir() + "/cli/velkor-modem"; }

std::vector<std::string> modem(std::vector<std::string> args) {
  args.insert(args.begin(), binary());
  return args;
}

// Whether a stream of lines holds this line.
bool has_line(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An empty --modem-wav names no file: refused in both directions, before anything is played,
// written or keyed (tune would otherwise ignore it, plain tx fall into the in-memory mode and
// throw the samples away).
TEST(VelkorModemTargets, EmptyWavPathIsRefused) {
  const std::vector<std::vector<std::string>> runs = {
      {"tx", "--modem-wav", ""},
      {"rx", "--modem-wav", ""},
      {"tx", "--modem-tune", "--modem-wav", ""},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    TempDir dir;
    ProcessOptions o;
    o.cwd = dir.path();
    o.stdin_data = "bytes that must not vanish";
    o.timeout = 30s;
    const ProcessResult r = run_process(modem(args), o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: --modem-wav needs a file path (got an empty one)\n");
    EXPECT_EQ(r.out, "");
  }
}

class VelkorModemDevices : public PulseTest {
 protected:
  static ProcessResult run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {},
                           const std::string& input = "") {
    TempDir dir;
    ProcessOptions o;
    o.cwd = dir.path();
    o.env = env;
    o.stdin_data = input;
    o.timeout = 30s;  // it used to listen for ever: a hang fails here instead
    return run_process(modem(args), o);
  }
};

// rx on a capture device that does not exist ends at once with status 2 and an error that
// names the device and quotes parec, however the device was named.
TEST_F(VelkorModemDevices, CaptureDeviceThatFailsEndsRx) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string source;  // the Pulse source that parec is asked for
  };
  const Case cases[] = {
      {"PulsePrefix", {"rx", "--modem-audio-input", "pulse:no_such_source"}, {}, "no_such_source"},
      {"PulseSourceVariable", {"rx"}, {{"PULSE_SOURCE", "foo"}}, "foo"},
      {"PlainHint", {"rx", "--modem-audio-input", "nonexistent"}, {}, "nonexistent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = run(c.args, c.env);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: audio input device not found or cannot be opened: " + c.source + " (" +
                         pulse_tool_failure("parec", c.source) +
                         "; list devices with: pactl list short sources)\n");
    EXPECT_EQ(r.out, "");
  }
}

// rx on the default input (PortAudio) whose sound server dies under it: status 2 and an
// error naming the input, not an endless run on a dead device.
TEST_F(VelkorModemDevices, CaptureThatLosesItsServerEndsRx) {
  PulseServer own;
  own.start();
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  for (const auto& [name, value] : own.client_environment()) o.env[name] = value;
  const std::string log = dir.file("rx.log");
  BackgroundProcess rx(modem({"rx", "--modem-debug", "--modem-log-file", log}), o);
  // The capture runs once the loop logs its first pass.
  for (int i = 0; i < 200 && read_file(log).find("live rx: source default") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(read_file(log).find("live rx: source default"), std::string::npos) << read_file(log);
  ASSERT_EQ(::kill(own.pid(), SIGKILL), 0);
  const ProcessResult r = rx.wait(30s);
  own.stop();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 2);
  // Depending on where the server died, PortAudio ends the stream or it simply stops
  // delivering. PortAudio writes its own complaints to standard error, before the error and,
  // from an audio thread it could not end, after it too.
  EXPECT_TRUE(has_line(r.err, "error: audio input default stopped: PortAudio ended the stream") ||
              has_line(r.err, "error: audio input default stopped: no audio for 2 s"))
      << r.err;
  EXPECT_EQ(r.out, "");
}

// tx to a playback device that does not exist (the README's own example, USB, is such a
// device on a machine without one) says so, names it and tells how to list the devices;
// the transmitter keyed for it is released.
TEST_F(VelkorModemDevices, MissingPlaybackDeviceIsNamed) {
  Rigctld rig;
  struct Case {
    std::string hint;
    std::string sink;  // the Pulse sink that paplay is asked for
    bool ptt;
  };
  const Case cases[] = {
      {"USB", "USB", false},
      {"pulse:velkor_no_such_sink", "velkor_no_such_sink", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    std::vector<std::string> args = {"tx", "--modem-audio-output", c.hint};
    if (c.ptt) args.insert(args.end(), {"--hamlib-ptt", rig.endpoint()});
    const ProcessResult r = run(args, {}, "hello over a device that is not there");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: audio output device not found or cannot be opened: " + c.sink + " (" +
                         pulse_tool_failure("paplay", c.sink) +
                         "; list devices with: pactl list short sinks)\n");
    EXPECT_EQ(rig.query("t"), "0");
  }
}

// Ctrl-C in tune releases the transmitter at once. By the time of the signal the sweep has
// filled paplay's pipe and the server's buffer with seconds of tone; playing that out kept
// the radio keyed for seconds. 1.5 s is the deadline a user may expect, not a measurement.
TEST_F(VelkorModemDevices, TuneStopReleasesThePttAtOnce) {
  Rigctld rig;
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  BackgroundProcess tune(modem({"tx", "--modem-tune", "--hamlib-ptt", rig.endpoint(),
                                "--modem-audio-output", "pulse:" + server().sink_name()}),
                         o);
  for (int i = 0; i < 200 && rig.query("t") != "1"; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(rig.query("t"), "1");
  std::this_thread::sleep_for(2s);  // the queues are full
  ASSERT_EQ(rig.query("t"), "1");

  tune.send_signal(SIGINT);
  const auto signalled = std::chrono::steady_clock::now();
  while (rig.query("t") != "0" && std::chrono::steady_clock::now() - signalled < 10s) {
    std::this_thread::sleep_for(20ms);
  }
  const auto released = std::chrono::steady_clock::now() - signalled;
  EXPECT_LT(released, 1500ms)
      << "released after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(released).count() << " ms";
  const ProcessResult r = tune.wait(30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Ctrl-C at a terminal goes to the whole process group, so parec and paplay end together
// with the modem: that is still a clean stop, not a device failure. setsid gives each run a
// group of its own, to which the signal is sent.
TEST_F(VelkorModemDevices, CtrlCToTheProcessGroupIsAStop) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // written to standard input, which stays open
  };
  const Case cases[] = {
      {"Rx", {"rx", "--modem-audio-input", "pulse:" + server().monitor_name()}, ""},
      {"Tune", {"tx", "--modem-tune", "--modem-audio-output", "pulse:" + server().sink_name()}, ""},
      {"Tx",
       {"tx", "--modem-audio-output", "pulse:" + server().sink_name()},
       std::string(3000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ProcessOptions o;
    o.cwd = dir.path();
    std::vector<std::string> argv = modem(c.args);
    argv.insert(argv.begin(), "setsid");
    BackgroundProcess run(argv, o);
    if (!c.input.empty()) run.write_stdin(c.input);
    std::this_thread::sleep_for(1500ms);  // capturing or playing
    ASSERT_EQ(::kill(-run.pid(), SIGINT), 0);
    const ProcessResult r = run.wait(30s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace velkor::test

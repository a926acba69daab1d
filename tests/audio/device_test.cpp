#include "velkor/audio/device.hpp"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/audio_targets.hpp"
#include "tests/support/fake_tools.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "velkor/audio/process.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::audio {
namespace {

using test::FakeTools;
using test::ScopedEnv;
using test::index;
using test::pulse;

struct Line {
  LogLevel level;
  std::string message;
  bool operator==(const Line& o) const { return level == o.level && message == o.message; }
};
// Lets gtest print a readable Line when two logs differ; it must stay in the namespace of Line to
// be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Line& l) {
  return out << static_cast<int>(l.level) << " " << l.message;
}

// Every test runs against the private server, with the log of "velkor.audio" collected:
// the lines of device resolution and unity gain, without the reports of PortAudio's ALSA
// and JACK back ends that come in whenever a test opens PortAudio.
class DeviceTest : public test::PulseTest {
 protected:
  void SetUp() override {
    test::PulseTest::SetUp();
    Logger::configure_sink(
        [this](LogLevel level, const std::string& name, const std::string& message) {
          EXPECT_EQ(name, "velkor.audio");
          if (message.rfind("ALSA: ", 0) == 0 || message.rfind("JACK: ", 0) == 0) return;
          lines_.push_back({level, message});
        },
        LogLevel::Debug);
  }
  void TearDown() override {
    // The sink holds `this`, so it is removed before anything else is torn down; a later log line
    // would otherwise write to a destroyed fixture.
    Logger::silence();
    test::PulseTest::TearDown();
  }

  std::string pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_TRUE(process::run_capture(argv, out)) << args.front();
    return out;
  }

  // Index of an endpoint from pactl's long listing ("Sink #3" ... "Name: x"), a different
  // view of the server than the short listing that resolution reads.
  std::string pulse_index(const std::string& kind, const std::string& name) {
    std::istringstream text(pactl({"list", kind == "sinks" ? "sinks" : "sources"}));
    std::string index;
    // An endpoint's header comes before its name, so the last index seen belongs to the name being
    // read: in "Source #12" the hash search hits position 6 and the text from 8 is "12". The name
    // is compared to the end of the line, because "velkor_second" also begins
    // "velkor_second.monitor".
    for (std::string line; std::getline(text, line);) {
      const std::size_t hash = line.find(" #");
      if (line.rfind("Sink #", 0) == 0 || line.rfind("Source #", 0) == 0) {
        index = line.substr(hash + 2);
      } else if (line.find("Name: " + name) != std::string::npos &&
                 line.substr(line.find("Name: ") + 6) == name) {
        return index;
      }
    }
    ADD_FAILURE() << "no " << kind << " named " << name;
    return "";
  }

  // The result is used after this session has closed, so it relies on PortAudio listing the
  // devices in the same order next time. A negative error from Pa_GetDeviceCount skips the loop
  // and ends in the failure below.
  static int portaudio_index(const std::string& name) {
    const detail::PortAudioSession session;
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
      if (Pa_GetDeviceInfo(i)->name == name) return i;
    }
    ADD_FAILURE() << "PortAudio lists no " << name;
    return -1;
  }

  std::vector<Line> lines_;
};

void expect_target(const AudioTarget& got, const AudioTarget& want, const std::string& hint) {
  EXPECT_EQ(got.device_index, want.device_index) << hint;
  EXPECT_EQ(got.pulse_name, want.pulse_name) << hint;
}

TEST(AudioTargetDescribe, NamesTheKindOfEndpoint) {
  EXPECT_EQ(pulse("usb_sink").describe(), "pulse:usb_sink");
  EXPECT_EQ(index(-1).describe(), "default");
  EXPECT_EQ(index(-7).describe(), "default");
  EXPECT_EQ(index(0).describe(), "portaudio[0]");
  EXPECT_EQ(index(12).describe(), "portaudio[12]");
  EXPECT_TRUE(live_audio_available());
}

TEST_F(DeviceTest, PulseHintsAndIdsResolveThroughTheServer) {
  // A null sink brings its own ".monitor" source, so this one module supplies both an output and
  // an input endpoint to look up.
  pactl({"load-module", "module-null-sink", "sink_name=velkor_second", "rate=18000", "channels=1",
         "format=float32le"});
  const std::string sink_id = pulse_index("sinks", "velkor_second");
  const std::string source_id = pulse_index("sources", "velkor_second.monitor");
  const std::string main_source_id = pulse_index("sources", server().monitor_name());
  // A failed lookup gives "", which would turn "pulse:" plus the id into the bare "pulse:" hint
  // and test the wrong case.
  ASSERT_NE(sink_id, "");
  ASSERT_NE(source_id, "");

  struct Case {
    std::string hint;
    DeviceKind kind;
    AudioTarget expected;
    std::vector<Line> log;
  };
  // A known id resolves to the endpoint's name. An unknown one depends on the prefix: "pulse:977"
  // stays a Pulse target with a warning, while a bare "977" silently becomes an index. If the
  // sink's id is 3, "3" finds the sink, but "03" matches no listed id and becomes index 3.
  const std::vector<Case> cases = {
      {"", DeviceKind::Output, index(-1), {}},
      {"pulse:", DeviceKind::Output, index(-1), {}},
      {"pulse:my sink", DeviceKind::Output, pulse("my sink"), {}},
      {"pulse:" + sink_id,
       DeviceKind::Output,
       pulse("velkor_second"),
       {{LogLevel::Debug, "pulse:" + sink_id + " -> velkor_second (via pactl)"}}},
      {"pulse:" + source_id,
       DeviceKind::Input,
       pulse("velkor_second.monitor"),
       {{LogLevel::Debug, "pulse:" + source_id + " -> velkor_second.monitor (via pactl)"}}},
      {"pulse:977",
       DeviceKind::Output,
       pulse("977"),
       {{LogLevel::Warning, "no Pulse endpoint at index 977; passing raw"}}},
      {sink_id,
       DeviceKind::Output,
       pulse("velkor_second"),
       {{LogLevel::Debug, "hint " + sink_id + " -> pulse:velkor_second (via pactl)"}}},
      {main_source_id,
       DeviceKind::Input,
       pulse(server().monitor_name()),
       {{LogLevel::Debug,
         "hint " + main_source_id + " -> pulse:" + server().monitor_name() + " (via pactl)"}}},
      // Ids are compared as text, and a number that no endpoint has is a PortAudio index.
      {"0" + sink_id, DeviceKind::Output, index(std::stoi(sink_id)), {}},
      {"977", DeviceKind::Input, index(977), {}},
      {"-2", DeviceKind::Output, index(-2), {}},
  };
  for (const Case& c : cases) {
    lines_.clear();
    expect_target(resolve_audio_target(c.hint, c.kind), c.expected, c.hint);
    EXPECT_EQ(lines_, c.log) << c.hint;
  }
}

TEST_F(DeviceTest, DeviceNamesMatchEitherWayRoundWithoutRegardToCase) {
  const int pcm = portaudio_index(server().alsa_device_name());
  const int playback_only = portaudio_index(server().alsa_playback_only_name());
  struct Case {
    std::string hint;
    DeviceKind kind;
    AudioTarget expected;
  };
  // A hint matches when it lies inside a device name, as "TEST_Pcm" does in velkor_test_pcm, or
  // when the device name lies inside the hint. The "pulse:" prefix does depend on case, so
  // "Pulse:x" is kept whole as a Pulse name, and a lone "-" is not read as a number.
  const std::vector<Case> cases = {
      {"TEST_Pcm", DeviceKind::Output, index(pcm)},
      {"velkor_test_pcm", DeviceKind::Input, index(pcm)},
      {"my VELKOR_TEST_PCM here", DeviceKind::Output, index(pcm)},
      // A device is matched only in a direction it has channels for.
      {"playback_ONLY", DeviceKind::Output, index(playback_only)},
      {"playback_ONLY", DeviceKind::Input, pulse("playback_ONLY")},
      // The generic devices are never matched by name; paplay and parec take the hint.
      {"default", DeviceKind::Output, pulse("default")},
      {"Pulse", DeviceKind::Input, pulse("Pulse")},
      {"Pulse:x", DeviceKind::Output, pulse("Pulse:x")},
      {"-", DeviceKind::Output, pulse("-")},
  };
  for (const Case& c : cases) {
    lines_.clear();
    expect_target(resolve_audio_target(c.hint, c.kind), c.expected, c.hint);
  }
  lines_.clear();
  resolve_audio_target("Test_PCM", DeviceKind::Output);
  EXPECT_EQ(lines_,
            (std::vector<Line>{{LogLevel::Debug, "device hint Test_PCM -> portaudio " +
                                                     std::to_string(pcm) + " velkor_test_pcm"}}));
  lines_.clear();
  resolve_audio_target("no such card", DeviceKind::Input);
  EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Debug,
                                        "device hint no such card -> pulse subprocess (parec "
                                        "--device=no such card)"}}));
}

TEST_F(DeviceTest, HintsWithoutToolsFallBack) {
  FakeTools tools;
  tools.add("pactl", 1);
  {
    // pactl fails: numeric hints become PortAudio indices, with a warning.
    const ScopedEnv path("PATH", tools.path());
    lines_.clear();
    expect_target(resolve_audio_target("3", DeviceKind::Output), index(3), "3");
    EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Warning, "pactl sinks failed for id 3"}}));
    lines_.clear();
    expect_target(resolve_audio_target("pulse:4", DeviceKind::Input), pulse("4"), "pulse:4");
    EXPECT_EQ(lines_, (std::vector<Line>{
                          {LogLevel::Warning, "pactl sources failed for id 4"},
                          {LogLevel::Warning, "no Pulse endpoint at index 4; passing raw"}}));
    EXPECT_EQ(tools.calls("pactl"),
              (std::vector<std::string>{"list|short|sinks", "list|short|sources"}));
    // A non-numeric Pulse name starts no child at all.
    expect_target(resolve_audio_target("pulse:some_sink", DeviceKind::Output), pulse("some_sink"),
                  "pulse:some_sink");
    EXPECT_EQ(tools.calls("pactl").size(), 2u);
  }
  {
    // Neither pactl nor paplay/parec: numbers are indices, names fall back to the default.
    const ScopedEnv path("PATH", "/nonexistent");
    lines_.clear();
    expect_target(resolve_audio_target("3", DeviceKind::Output), index(3), "3");
    expect_target(resolve_audio_target("nomatch", DeviceKind::Output), index(-1), "nomatch");
    expect_target(resolve_audio_target("nomatch", DeviceKind::Input), index(-1), "nomatch");
    // Only the two name hints log here. The numeric hint falls to an index without a warning when
    // pactl is missing, unlike when it runs and fails.
    EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Warning,
                                          "device hint nomatch did not match any audio device and "
                                          "paplay is not on PATH; using OS default"},
                                         {LogLevel::Warning,
                                          "device hint nomatch did not match any audio device and "
                                          "parec is not on PATH; using OS default"}}));
  }
}

TEST_F(DeviceTest, IndexBeyondThirtyTwoBitsIsAConfigError) {
  // The first two lie one step outside the 32-bit range, at 2^31 and -2^31 - 1; the third is too
  // long for 64 bits as well, so parsing into a wider type would not be enough to catch it.
  for (const std::string hint : {"2147483648", "-2147483649", "99999999999999999999999"}) {
    try {
      resolve_audio_target(hint, DeviceKind::Output);
      ADD_FAILURE() << hint;
    } catch (const ConfigError& e) {
      EXPECT_STREQ(e.what(), ("audio device index out of range: " + hint).c_str());
    }
  }
  // The largest 32-bit value is accepted without a device behind it; resolution does not check a
  // numeric index against the device list.
  expect_target(resolve_audio_target("2147483647", DeviceKind::Output), index(2147483647), "max");
}

TEST_F(DeviceTest, UnityGainSetsPulseSinkAndSourceToFullAndUnmuted) {
  struct Case {
    DeviceKind kind;
    std::string name;
    std::string noun;
  };
  const Case cases[] = {{DeviceKind::Output, server().sink_name(), "sink"},
                        {DeviceKind::Input, server().monitor_name(), "source"}};
  for (const Case& c : cases) {
    // Starting at 31% and muted makes sure that a call that did nothing cannot pass.
    pactl({"set-" + c.noun + "-volume", c.name, "31%"});
    pactl({"set-" + c.noun + "-mute", c.name, "1"});
    // Stops the test if the starting state did not take effect; the spaces keep a value such as
    // 131% from matching.
    ASSERT_NE(pactl({"get-" + c.noun + "-volume", c.name}).find(" 31% "), std::string::npos);
    lines_.clear();
    set_unity_gain(pulse(c.name), c.kind);
    const std::string volume = pactl({"get-" + c.noun + "-volume", c.name});
    EXPECT_NE(volume.find(" 65536 / 100% "), std::string::npos) << volume;
    EXPECT_EQ(pactl({"get-" + c.noun + "-mute", c.name}), "Mute: no\n");
    EXPECT_EQ(
        lines_,
        (std::vector<Line>{{LogLevel::Debug, "pactl: " + c.name + " set to unity + unmuted"}}));
  }
}

TEST_F(DeviceTest, UnityGainFailuresAreOnlyLogged) {
  lines_.clear();
  // The server refuses the unknown sink at the volume step. One line and no exception is the whole
  // effect, and the mute step is not reported.
  set_unity_gain(pulse("velkor_no_such_sink"), DeviceKind::Output);
  EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Debug,
                                        "pactl set-sink-volume failed for velkor_no_such_sink"}}));

  FakeTools tools;
  // Only the mute step fails here, so the volume step must have run first and the report must name
  // the second command.
  tools.add_script("pactl", "[ \"$1\" = set-source-mute ] && exit 1; exit 0");
  const ScopedEnv path("PATH", tools.path());
  lines_.clear();
  set_unity_gain(pulse("src"), DeviceKind::Input);
  EXPECT_EQ(tools.calls("pactl"),
            (std::vector<std::string>{"set-source-volume|src|100%", "set-source-mute|src|0"}));
  EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Debug, "pactl set-source-mute failed for src"}}));

  FakeTools failing;
  failing.add("pactl", 1);
  const ScopedEnv path2("PATH", failing.path());
  set_unity_gain(pulse("src"), DeviceKind::Input);
  EXPECT_EQ(failing.calls("pactl"), (std::vector<std::string>{"set-source-volume|src|100%"}));

  const ScopedEnv none("PATH", "/nonexistent");
  lines_.clear();
  set_unity_gain(pulse("src"), DeviceKind::Input);
  // The target picks the tool: a Pulse name needs pactl, an index needs osascript.
  set_unity_gain(index(2), DeviceKind::Output);
  EXPECT_EQ(lines_, (std::vector<Line>{
                        {LogLevel::Debug, "pactl not on PATH; skipping unity-gain set for src"},
                        {LogLevel::Debug, "osascript not on PATH; skipping unity-gain set"}}));
}

TEST_F(DeviceTest, UnityGainOfPortAudioDevicesGoesThroughOsascript) {
  struct Case {
    DeviceKind kind;
    int exit_status;
    std::vector<std::string> calls;
    std::string line;
  };
  // Output takes two commands, volume then mute, while input takes the volume alone. A failing
  // first command ends the sequence, so the failed output row lists one call. Kind 5 takes the
  // output route.
  const Case cases[] = {
      {DeviceKind::Output,
       0,
       {"-e|set volume output volume 100", "-e|set volume output muted false"},
       "osascript: system volume set to unity + unmuted"},
      {DeviceKind::Input,
       0,
       {"-e|set volume input volume 100"},
       "osascript: system volume set to unity + unmuted"},
      {static_cast<DeviceKind>(5),
       1,
       {"-e|set volume output volume 100"},
       "osascript set volume output volume 100 failed"},
      {DeviceKind::Input,
       2,
       {"-e|set volume input volume 100"},
       "osascript set volume input volume 100 failed"},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    tools.add("osascript", c.exit_status);
    const ScopedEnv path("PATH", tools.path());
    lines_.clear();
    // The status also varies the index: 0, 1 and 2 give -1, 0 and 1. The expected commands name no
    // device, as they act on the system volume.
    set_unity_gain(index(c.exit_status - 1), c.kind);
    EXPECT_EQ(tools.calls("osascript"), c.calls);
    EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Debug, c.line}}));
  }
}

TEST_F(DeviceTest, PortAudioErrorsBecomeConfigErrors) {
  EXPECT_NO_THROW(detail::check(paNoError, "Pa_OpenStream"));
  try {
    detail::check(paInvalidDevice, "Pa_OpenStream");
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "Pa_OpenStream failed: Invalid device");
  }
  // Default devices can be queried only while PortAudio is initialised, so the session has to
  // exist before the next two calls. With no device PortAudio reports -1, which the checks would
  // reject.
  const detail::PortAudioSession session;
  EXPECT_GE(detail::default_device_index(DeviceKind::Input), 0);
  EXPECT_GE(detail::default_device_index(DeviceKind::Output), 0);
}

}  // namespace
}  // namespace velkor::audio

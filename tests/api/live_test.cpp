// Live transmission and reception through a private PulseAudio server: what api::tx plays
// into the null sink, its monitor records. Push-to-talk goes to a real rigctld (dummy rig).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_tools.hpp"
#include "support/live_receiver.hpp"
#include "support/pulse_server.hpp"
#include "support/quiet_stderr.hpp"
#include "support/random_bytes.hpp"
#include "support/rigctld.hpp"
#include "support/sample_recorder.hpp"
#include "support/scoped_env.hpp"
#include "velkor/api/rx.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/audio/device.hpp"
#include "velkor/audio/live_input_stream.hpp"

namespace velkor::api {
namespace {

using namespace std::chrono_literals;

using test::random_bytes;

// Records the null sink's monitor while it exists.
class MonitorRecorder {
 public:
  explicit MonitorRecorder(const std::string& monitor)
      : stream_(18000, recorder_.callback(),
                audio::resolve_audio_target("pulse:" + monitor, audio::DeviceKind::Input)) {
    stream_.start();
  }
  float peak() const {
    float p = 0.0f;
    for (const float v : recorder_.samples()) p = std::max(p, std::fabs(v));
    return p;
  }
  // Waits until the recorded peak reaches `level`, at most `timeout`.
  float wait_peak(float level, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (peak() < level && std::chrono::steady_clock::now() < until) {
      recorder_.wait_for(recorder_.size() + 1, 100ms);
    }
    return peak();
  }

 private:
  test::SampleRecorder recorder_;
  audio::LiveInputStream stream_;
};

class Live : public test::PulseTest {
 protected:
  TxTarget output() {
    TxTarget t;
    t.audio_output = "pulse:" + server().sink_name();
    return t;
  }
  RxSource input() {
    RxSource s;
    s.audio_input = "pulse:" + server().monitor_name();
    return s;
  }
};

TEST_F(Live, TxToTheSinkRxFromItsMonitor) {
  ModemOptions o;
  o.baud = 1200.0;
  const std::vector<std::uint8_t> bytes = random_bytes(30, 11);
  std::optional<std::vector<std::uint8_t>> returned;
  const RxSource source = input();
  test::LiveReceiver receiver([&](const ByteSink& on_bytes, const StopPredicate& stop) {
    returned = rx(source, o, on_bytes, stop);
  });
  ASSERT_TRUE(receiver.wait_polling(3, 20s));  // capturing
  tx(bytes, o, 80, output());
  EXPECT_TRUE(receiver.wait_bytes(bytes.size(), 30s));
  receiver.stop();
  EXPECT_EQ(receiver.bytes(), bytes);
  ASSERT_TRUE(returned.has_value());
  EXPECT_TRUE(returned->empty());  // live: bytes go only to on_bytes
}

class LivePtt : public Live {
 protected:
  void SetUp() override {
    Live::SetUp();
    if (!test::Rigctld::available()) GTEST_SKIP() << "rigctld not installed";
    rig.emplace();
    ASSERT_EQ(rig->query("t"), "0");
  }
  std::optional<test::Rigctld> rig;
};

// An endless source of 13-byte chunks that counts its pulls.
struct EndlessSource {
  int pulls = 0;
  bool operator()(std::vector<std::uint8_t>& chunk) {
    ++pulls;
    chunk.assign(13, static_cast<std::uint8_t>(pulls));
    return true;
  }
};

TEST_F(LivePtt, KeyedBeforeTheFirstSampleReleasedAfterClose) {
  TxTarget t = output();
  t.ptt = rig->endpoint();
  std::vector<std::string> ptt_at_polls;
  bool sent = false;
  const ByteSource source = [&sent](std::vector<std::uint8_t>& chunk) {
    if (sent) return false;
    chunk.assign(20, 0x5a);
    sent = true;
    return true;
  };
  // The first poll comes before the first pilot is written.
  tx(source, ModemOptions{}, 50, t, [&] {
    if (ptt_at_polls.empty()) ptt_at_polls.push_back(rig->query("t"));
    return false;
  });
  ASSERT_EQ(ptt_at_polls.size(), 1u);
  EXPECT_EQ(ptt_at_polls[0], "1");
  EXPECT_EQ(rig->query("t"), "0");
}

TEST_F(LivePtt, StopMidTransmissionAbortsAndReleases) {
  TxTarget t = output();
  t.ptt = rig->endpoint();
  EndlessSource source;
  std::string keyed;
  tx(std::ref(source), ModemOptions{}, 50, t, [&] {
    if (source.pulls >= 3 && keyed.empty()) keyed = rig->query("t");
    return source.pulls >= 3;
  });
  EXPECT_EQ(source.pulls, 3);
  EXPECT_EQ(keyed, "1");
  EXPECT_EQ(rig->query("t"), "0");
}

TEST_F(LivePtt, AlreadyStoppedKeysSendsNothingAndReleases) {
  TxTarget t = output();
  t.ptt = rig->endpoint();
  EndlessSource source;
  int polls = 0;
  std::string keyed;
  MonitorRecorder monitor(server().monitor_name());
  tx(std::ref(source), ModemOptions{}, 100, t, [&] {
    if (++polls == 1) keyed = rig->query("t");
    return true;
  });
  EXPECT_EQ(source.pulls, 0);
  EXPECT_EQ(keyed, "1");
  // Polled before the first pilot and once more to choose abort over close.
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(rig->query("t"), "0");
  EXPECT_EQ(monitor.peak(), 0.0f);
}

// Tune has no data to finish: told to stop, it drops what its output still queues and
// releases the transmitter at once. Here the output is a paplay that never takes its input,
// so a full pipe stands for the seconds of sweep that paplay and the server hold; waiting
// for them to play out would never end.
TEST_F(LivePtt, TuneStopAbortsAQueueThatIsFull) {
  test::FakeTools tools;
  tools.add_script("paplay", "exec /bin/sleep 60");
  const test::ScopedEnv path("PATH", tools.path() + ":" + std::getenv("PATH"));
  TxTarget t;
  t.audio_output = "pulse:never_reads";
  t.tune = true;
  t.ptt = rig->endpoint();
  const ByteSource never_pulled = [](std::vector<std::uint8_t>&) { return false; };
  // One sweep is 4 symbols of 60 samples, 960 bytes: the 64 KiB pipe is full after some 65
  // refills, and from then on the write waits for room, polling stop as it waits.
  int polls = 0;
  std::string keyed;
  tx(never_pulled, ModemOptions{}, 50, t, [&] {
    if (++polls == 80) keyed = rig->query("t");
    return polls >= 80;
  });
  EXPECT_EQ(keyed, "1");
  EXPECT_EQ(rig->query("t"), "0");
  EXPECT_EQ(tools.calls("paplay").size(), 1u);
}

struct TuneCase {
  int tones;
  bool named_output;  // else no output field at all: the default output
};

class LiveTune : public Live, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(LiveTune, PlaysTheSweepUntilStopped) {
  ModemOptions o;
  o.num_tones = GetParam().tones;
  TxTarget t = GetParam().named_output ? output() : TxTarget{};
  t.tune = true;
  MonitorRecorder monitor(server().monitor_name());
  int polls = 0;
  const ByteSource never_pulled = [](std::vector<std::uint8_t>&) -> bool {
    ADD_FAILURE() << "tune pulled the byte source";
    return false;
  };
  std::optional<test::QuietStderr> quiet;
  if (!GetParam().named_output) quiet.emplace();
  // 40 sweeps fit the output's queue without a wait.
  tx(never_pulled, o, 50, t, [&polls] { return ++polls > 40; });
  EXPECT_EQ(polls, 41);  // one poll per refill, the last one stops
  // The sweep is audible, also with one tone (the carrier on), while tune runs: a stop drops
  // what is still queued, so this run goes on until the monitor has heard it (10 s at most).
  const auto until = std::chrono::steady_clock::now() + 10s;
  tx(never_pulled, o, 50, t,
     [&] { return monitor.peak() > 0.45f || std::chrono::steady_clock::now() > until; });
  EXPECT_GT(monitor.peak(), 0.45f);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, LiveTune,
                         ::testing::Values(TuneCase{1, true}, TuneCase{4, true},
                                           TuneCase{4, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.tones) + "tones" +
                                  (info.param.named_output ? "Named" : "Default");
                         });

}  // namespace
}  // namespace velkor::api

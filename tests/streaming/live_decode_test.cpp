/*
 * Runs live_stream_decode against a test PulseAudio server or a scripted parec, and checks when
 * the loop stops, what it delivers and which error it throws. The loop polls the stop predicate
 * once per pass, so the tests count polls to measure how long it ran. The two tests of a failing
 * capture put their script first on PATH before the loop starts, and their predicate ends the run
 * after a fixed number of polls if the expected error never comes.
 */
#include "velkor/streaming/live_decode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/fake_tools.hpp"
#include "support/live_receiver.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/random_bytes.hpp"
#include "support/scoped_env.hpp"
#include "velkor/api/build_config.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/errors.hpp"

namespace velkor::streaming {
namespace {

using namespace std::chrono_literals;

class LiveDecode : public test::PulseTest {};

TEST_F(LiveDecode, AlreadyTrueStopReturnsWithoutDecoding) {
  int polls = 0;
  int payloads = 0;
  live_stream_decode(
      api::build_config(api::ModemOptions{}, 100), "pulse:" + server().monitor_name(),
      [&payloads](const std::vector<std::uint8_t>&) { ++payloads; },
      [&polls] {
        ++polls;
        return true;
      });
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(payloads, 0);
}

TEST_F(LiveDecode, LogsTheAudioLevelEveryTenthPass) {
  // Both sides of the boundary: the predicate compares before it increments, so with 9 it answers
  // false nine times and true on the tenth call, which gives nine passes and no level line. With
  // 10 there is one more pass and one line.
  for (const int passes : {9, 10}) {
    SCOPED_TRACE(passes);
    test::LogCapture log(LogLevel::Info);
    int polls = 0;
    live_stream_decode(
        api::build_config(api::ModemOptions{}, 100), "pulse:" + server().monitor_name(),
        [](const std::vector<std::uint8_t>&) {}, [&] { return polls++ == passes; });
    EXPECT_EQ(log.starting_with("velkor.streaming", "audio: peak ").size(), passes == 10 ? 1u : 0u);
  }
}

TEST_F(LiveDecode, HearsWhatTxPlaysIntoTheSink) {
  api::ModemOptions o;
  o.baud = 1200.0;
  o.num_tones = 2;
  std::mt19937 gen(21);
  std::vector<std::uint8_t> bytes(40);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  const codec::ModemConfig config = api::build_config(o, 100);
  const std::string monitor = "pulse:" + server().monitor_name();
  test::LiveReceiver receiver([&](const ByteSink& on_bytes, const StopPredicate& stop) {
    live_stream_decode(config, monitor, on_bytes, stop);
  });
  // The receiver must already be listening, because audio played before that is lost; if it never
  // polls, ASSERT leaves before anything is transmitted.
  ASSERT_TRUE(receiver.wait_polling(3, 20s));
  api::TxTarget t;
  t.audio_output = "pulse:" + server().sink_name();
  api::tx(bytes, o, 70, t);
  EXPECT_TRUE(receiver.wait_bytes(bytes.size(), 30s));
  receiver.stop();
  EXPECT_EQ(receiver.bytes(), bytes);
}

// A capture that ends by itself ends the loop with the error that names the device, once
// what was heard before has been decoded and delivered; the loop does not listen on to a
// device that is gone.
TEST_F(LiveDecode, CaptureThatEndsIsAnErrorAfterWhatWasHeardIsDelivered) {
  api::ModemOptions o;
  o.baud = 1200.0;
  const std::vector<std::uint8_t> bytes = test::random_bytes(40, 22);
  std::vector<float> heard(9000, 0.0f);
  const std::vector<float> signal = api::tx(bytes, o, 70, api::TxTarget{});
  heard.insert(heard.end(), signal.begin(), signal.end());
  heard.resize(heard.size() + 9000, 0.0f);
  test::FakeTools tools;
  const std::string raw = tools.path() + "/heard.raw";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script reads it.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(heard.data()),
             static_cast<std::streamsize>(heard.size() * sizeof(float)));
  // A parec that plays back a recording, then loses its source.
  tools.add_script("parec", "cat '" + raw + "'; echo 'Stream error: gone' >&2; exit 1");
  // The old PATH stays behind the tools directory, so parec resolves to the script while its shell
  // still finds cat.
  const test::ScopedEnv path("PATH", tools.path() + ":" + std::getenv("PATH"));

  std::vector<std::uint8_t> got;
  int polls = 0;
  const std::string monitor = server().monitor_name();
  try {
    live_stream_decode(
        api::build_config(o, 100), "pulse:" + monitor,
        [&got](const std::vector<std::uint8_t>& b) { got.insert(got.end(), b.begin(), b.end()); },
        [&polls] { return ++polls > 300; });  // 30 s: the capture ended long before
    ADD_FAILURE() << "the loop ended without an error after " << polls << " polls";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(
        e.what(),
        ("audio input pulse:" + monitor + " failed: parec exited 1: Stream error: gone").c_str());
  }
  EXPECT_EQ(got, bytes);
}

// A capture that stays alive but delivers nothing (a device that stalled) is reported once
// two seconds have passed without a sample.
TEST_F(LiveDecode, CaptureThatDeliversNothingIsAnError) {
  test::FakeTools tools;
  // exec replaces the shell, so the process started as parec is the sleep itself and not the
  // parent of one.
  tools.add_script("parec", "exec sleep 60");
  const test::ScopedEnv path("PATH", tools.path() + ":" + std::getenv("PATH"));
  const std::string monitor = server().monitor_name();
  int polls = 0;
  try {
    live_stream_decode(
        api::build_config(api::ModemOptions{}, 100), "pulse:" + monitor,
        [](const std::vector<std::uint8_t>&) {}, [&polls] { return ++polls > 100; });
    ADD_FAILURE() << "the loop ended without an error after " << polls << " polls";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), ("audio input pulse:" + monitor + " stopped: no audio for 2 s").c_str());
    // At a tenth of a second per pass, two seconds are 20 passes; 25 leaves some slack and stays
    // far below the 100 polls that end the loop without an error.
    EXPECT_LE(polls, 25);
  }
}

// Calling an empty std::function throws std::bad_function_call, so the first poll raises it and
// the loop must let it through to the caller.
TEST_F(LiveDecode, EmptyStopPredicateFailsAfterTheStreamStarted) {
  EXPECT_THROW(live_stream_decode(
                   api::build_config(api::ModemOptions{}, 100), "pulse:" + server().monitor_name(),
                   [](const std::vector<std::uint8_t>&) {}, StopPredicate{}),
               std::bad_function_call);
}

}  // namespace
}  // namespace velkor::streaming

#include "velkor/streaming/live_decode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/live_receiver.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"
#include "velkor/api/build_config.hpp"
#include "velkor/api/tx.hpp"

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
  ASSERT_TRUE(receiver.wait_polling(3, 20s));
  api::TxTarget t;
  t.audio_output = "pulse:" + server().sink_name();
  api::tx(bytes, o, 70, t);
  EXPECT_TRUE(receiver.wait_bytes(bytes.size(), 30s));
  receiver.stop();
  EXPECT_EQ(receiver.bytes(), bytes);
}

TEST_F(LiveDecode, EmptyStopPredicateFailsAfterTheStreamStarted) {
  EXPECT_THROW(live_stream_decode(
                   api::build_config(api::ModemOptions{}, 100), "pulse:" + server().monitor_name(),
                   [](const std::vector<std::uint8_t>&) {}, StopPredicate{}),
               std::bad_function_call);
}

}  // namespace
}  // namespace velkor::streaming

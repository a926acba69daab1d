/*
 * Checks what rx accepts, returns and hands to its sink for in-memory samples, WAV files and a
 * FIFO; audio devices appear only in refused cases. The refusal tests pin an order of checks: the
 * source combination first, then the configuration, then opening the file or device. The decoding
 * tests make their signal with tx, feed it back through an RxSource and compare both the return
 * value and the payloads gathered by a sink. RxSource holds a raw pointer for samples, so each
 * test keeps its vector alive until rx has returned.
 */
#include "velkor/api/rx.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/idle_fifo_writer.hpp"
#include "support/random_bytes.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/audio/wav.hpp"
#include "velkor/codec/baud_presets.hpp"
#include "velkor/errors.hpp"

namespace velkor::api {
namespace {

using test::random_bytes;

ModemOptions at_baud(double baud) {
  ModemOptions o;
  o.baud = baud;
  return o;
}

// Collects every payload handed to on_bytes.
struct Payloads {
  // One entry per call, empty payloads included, so a test can tell a single call with nothing
  // from no call at all.
  std::vector<std::vector<std::uint8_t>> calls;
  ByteSink sink() {
    // The lambda holds a pointer to this object, so the Payloads must outlive the sink and stay
    // where it is.
    return [this](const std::vector<std::uint8_t>& b) { calls.push_back(b); };
  }
  std::vector<std::uint8_t> joined() const {
    std::vector<std::uint8_t> all;
    for (const auto& c : calls) all.insert(all.end(), c.begin(), c.end());
    return all;
  }
};

struct RefusedRx {
  const char* name;
  RxSource source;
  double baud;
  std::string message;
};

// Baud 100 is itself refused, so each row has a second error waiting, and the message that arrives
// shows which check ran first. In the last three rows the source is valid: the nonexistent path
// must still give the baud message, which proves that the file was not opened yet.
TEST(Rx, RefusesSourceCombinationsBeforeTheConfiguration) {
  const std::vector<float> samples(100, 0.0f);
  const std::string none = "rx requires samples, a WAV path, or an audio input device";
  const std::string several = "pass at most one of samples, a WAV path, or an audio input device";
  const std::string bad_baud = "baud 100 is not supported; use one of 45, 300, 1200";
  // A device counts as requested by name or by use_in alone, hence rows for both forms.
  auto source = [&](bool s, const std::string& wav, const std::string& in, bool use_in) {
    RxSource src;
    src.samples = s ? samples.data() : nullptr;
    src.sample_count = s ? samples.size() : 0;
    src.wav = wav;
    src.audio_input = in;
    src.use_audio_input = use_in;
    return src;
  };
  const RefusedRx cases[] = {
      {"nothing", source(false, "", "", false), 100.0, none},
      {"samples + wav", source(true, "a.wav", "", false), 100.0, several},
      {"samples + default input", source(true, "", "", true), 100.0, several},
      {"wav + named input", source(false, "a.wav", "dev", false), 100.0, several},
      {"all three", source(true, "a.wav", "dev", true), 100.0, several},
      {"config after the source", source(true, "", "", false), 100.0, bad_baud},
      {"config before the file", source(false, "/nonexistent/a.wav", "", false), 100.0, bad_baud},
      {"config before the device", source(false, "", "", true), 100.0, bad_baud},
  };
  for (const RefusedRx& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    try {
      rx(
          c.source, at_baud(c.baud), [&calls](const std::vector<std::uint8_t>&) { ++calls; },
          StopPredicate{});
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      // The message is a std::string, so this compares text; two C strings here would compare
      // pointers.
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(calls, 0);
  }
}

TEST(Rx, WavAtAnotherRateIsRefusedAfterOpening) {
  test::TempDir dir;
  const std::string path = dir.file("48k.wav");
  audio::write_wav(path, std::vector<float>(4800, 0.0f), 48000.0);
  RxSource src;
  src.wav = path;
  try {
    rx(src, ModemOptions{}, ByteSink{}, StopPredicate{});
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "WAV sample rate 48000 Hz does not match expected 18000 Hz");
  }
  // A file that cannot be opened raises the same exception type as a wrong rate.
  src.wav = dir.file("missing.wav");
  EXPECT_THROW(rx(src, ModemOptions{}, ByteSink{}, StopPredicate{}), ConfigError);
}

// A WAV without samples yields no sink call at all, unlike silent in-memory samples, which yield
// one call with an empty payload.
TEST(Rx, EmptyWavDecodesNothing) {
  test::TempDir dir;
  RxSource src;
  src.wav = dir.file("empty.wav");
  audio::write_wav(src.wav, {}, 18000.0);
  Payloads got;
  EXPECT_TRUE(rx(src, ModemOptions{}, got.sink(), StopPredicate{}).empty());
  EXPECT_TRUE(got.calls.empty());
}

// A stop asked for by another thread, with no signal to interrupt the wait, ends a WAV read
// that waits on a FIFO whose writer is idle: rx returns what had come, decoded.
TEST(Rx, StopFromAnotherThreadEndsAWaitOnAnIdleFifo) {
  test::TempDir dir;
  const std::vector<std::uint8_t> bytes = random_bytes(60, 9);
  TxTarget t;
  t.wav = dir.file("a.wav");
  tx(bytes, ModemOptions{}, 100, t);
  const std::string wav = test::read_file(t.wav);
  const struct {
    std::string name;
    std::size_t written;  // bytes of a.wav the writer sent before going idle
  } cases[] = {
      {"writer idle before the header", 0},
      {"writer idle inside the data", wav.size() * 3 / 4},
  };
  const std::chrono::seconds patience(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RxSource src;
    src.wav = dir.file("f.wav");
    // Both cases use the same path, and mkfifo fails if the name exists, so the previous FIFO has
    // to go first.
    std::remove(src.wav.c_str());
    ASSERT_EQ(::mkfifo(src.wav.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    // Opening a FIFO for reading can block until a writer opens it, so rx runs on its own thread.
    // The lambda borrows src and stop; both are declared before run, whose destructor waits for
    // the thread, so they outlive it.
    auto run = std::async(std::launch::async, [&] {
      return rx(src, ModemOptions{}, ByteSink{}, [&stop] { return stop.load(); });
    });
    // Destroyed before run: a reader still waiting then meets the end of the data.
    auto writer = std::make_unique<test::IdleFifoWriter>(src.wav, patience);
    ASSERT_TRUE(writer->write(wav.substr(0, c.written), patience));
    // The stop is raised only after this wait, so that rx has taken the written bytes and is idle
    // when it comes.
    ASSERT_TRUE(writer->wait_drained(patience));
    stop = true;
    // A non-fatal check: after a timeout the test still goes on to release the writer, which lets
    // the get below return instead of hanging.
    EXPECT_EQ(run.wait_for(patience), std::future_status::ready) << "the stop was not seen";
    writer.reset();
    const std::vector<std::uint8_t> got = run.get();
    // With only the header awaited nothing may come out; with three quarters of the file sent, at
    // least one byte must.
    EXPECT_EQ(got.empty(), c.written == 0) << got.size() << " bytes";
    // Fatal, because the comparison below walks got's length through bytes and would run past its
    // end if got were longer.
    ASSERT_LE(got.size(), bytes.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin())) << "not a prefix";
  }
}

TEST(Rx, SamplesWithoutTransmissionCallOnBytesOnceWithNothing) {
  const std::vector<float> silence(18000 * 3, 0.0f);
  RxSource src;
  src.samples = silence.data();
  src.sample_count = silence.size();
  Payloads got;
  EXPECT_TRUE(rx(src, ModemOptions{}, got.sink(), StopPredicate{}).empty());
  ASSERT_EQ(got.calls.size(), 1u);
  EXPECT_TRUE(got.calls[0].empty());
  // An empty sink is allowed; the result is then only returned.
  EXPECT_TRUE(rx(src, ModemOptions{}, ByteSink{}, StopPredicate{}).empty());
}

class RoundTrip : public ::testing::TestWithParam<double> {
 protected:
  // Passed where polling itself is the error: a call records a failure and then asks for a stop.
  const StopPredicate never_polled = [] {
    ADD_FAILURE() << "stop predicate polled";
    return true;
  };
};

TEST_P(RoundTrip, ThroughAWavFile) {
  test::TempDir dir;
  const ModemOptions o = at_baud(GetParam());
  const std::vector<std::uint8_t> bytes = random_bytes(20, 7);  // two blocks
  TxTarget t;
  t.wav = dir.file("rt.wav");
  tx(bytes, o, 100, t);
  RxSource src;
  src.wav = t.wav;
  Payloads got;
  // The WAV path tests the stop predicate before its reads (a pipe may keep it waiting);
  // one that never asks for a stop leaves the decode whole.
  EXPECT_EQ(rx(src, o, got.sink(), [] { return false; }), bytes);
  EXPECT_EQ(got.joined(), bytes);
  // The payload may come in several pieces, but none of them may be empty.
  for (const auto& call : got.calls) EXPECT_FALSE(call.empty());
}

TEST_P(RoundTrip, InMemory) {
  const ModemOptions o = at_baud(GetParam());
  const std::vector<std::uint8_t> bytes = random_bytes(20, 8);
  const std::vector<float> samples = tx(bytes, o, 100, TxTarget{});
  RxSource src;
  src.samples = samples.data();
  src.sample_count = samples.size();
  Payloads got;
  EXPECT_EQ(rx(src, o, got.sink(), never_polled), bytes);  // the in-memory one never polls it
  ASSERT_EQ(got.calls.size(), 1u);
  EXPECT_EQ(got.calls[0], bytes);
}

// Taken from the preset table, so a new preset is tested without a change here.
std::vector<double> preset_bauds() {
  std::vector<double> bauds;
  for (const auto& entry : baud_presets()) bauds.push_back(entry.first);
  return bauds;
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, RoundTrip, ::testing::ValuesIn(preset_bauds()),
                         [](const auto& info) {
                           // Names must be unique within the suite, and the cast drops any
                           // fraction: two presets with the same whole part would collide.
                           return std::to_string(static_cast<int>(info.param)) + "baud";
                         });

// Two different transmissions in one recording, the second with block indices from 0 again:
// both must arrive whole and in order, whether the gap is short or longer than the
// receiver's whole window.
class TwoTransmissions : public ::testing::TestWithParam<int> {};

TEST_P(TwoTransmissions, BothArriveInOrder) {
  test::TempDir dir;
  const ModemOptions o;
  const std::vector<std::uint8_t> first = random_bytes(40, 1);
  const std::vector<std::uint8_t> second = random_bytes(29, 2);
  TxTarget t;
  t.wav = dir.file("one.wav");
  tx(first, o, 100, t);
  // Read back now, because the second tx writes to the same path.
  std::vector<float> recording = audio::read_wav(t.wav, 18000).samples;
  // The parameter is the gap in seconds: 5 gives 90000 zero samples, 90 gives 1620000. The cast
  // comes first so that the product is computed as size_t.
  recording.insert(recording.end(), static_cast<std::size_t>(GetParam()) * 18000, 0.0f);
  tx(second, o, 100, t);
  const std::vector<float> b = audio::read_wav(t.wav, 18000).samples;
  recording.insert(recording.end(), b.begin(), b.end());
  recording.insert(recording.end(), 18000, 0.0f);
  RxSource src;
  src.wav = dir.file("both.wav");
  audio::write_wav(src.wav, recording, 18000.0);

  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  Payloads got;
  EXPECT_EQ(rx(src, o, got.sink(), StopPredicate{}), expected);
  EXPECT_EQ(got.joined(), expected);
}

INSTANTIATE_TEST_SUITE_P(Gaps, TwoTransmissions, ::testing::Values(5, 90),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

}  // namespace
}  // namespace velkor::api

#include "velkor/streaming/streaming_rx_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/random_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/preset_config.hpp"
#include "velkor/codec/encoder.hpp"
#include "velkor/api/build_config.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::streaming {
namespace {

constexpr std::size_t kRate = 18000;

api::ModemOptions at_baud(double baud) {
  api::ModemOptions o;
  o.baud = baud;
  return o;
}

using test::random_bytes;

// Silence, a transmission, silence: seconds of silence on each side.
std::vector<float> recording(const std::vector<std::uint8_t>& bytes, const api::ModemOptions& o,
                             double before, double after) {
  std::vector<float> samples(static_cast<std::size_t>(before * kRate), 0.0f);
  const std::vector<float> stream = api::tx(bytes, o, 100, api::TxTarget{});
  samples.insert(samples.end(), stream.begin(), stream.end());
  samples.insert(samples.end(), static_cast<std::size_t>(after * kRate), 0.0f);
  return samples;
}

struct Collector {
  std::vector<std::uint8_t> bytes;
  int calls = 0;
  ByteSink sink() {
    return [this](const std::vector<std::uint8_t>& b) {
      ++calls;
      bytes.insert(bytes.end(), b.begin(), b.end());
    };
  }
};

void push_all(StreamingRxDecoder& decoder, const std::vector<float>& samples, std::size_t chunk) {
  for (std::size_t i = 0; i < samples.size(); i += chunk) {
    decoder.push(samples.data() + i, std::min(chunk, samples.size() - i));
  }
}

class ChunkSize : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChunkSize, SameBytesWhateverTheChunking) {
  const api::ModemOptions o = at_baud(1200.0);
  const std::vector<std::uint8_t> bytes = random_bytes(39, 3);  // three blocks
  const std::vector<float> samples = recording(bytes, o, 0.5, 0.7);
  Collector got;
  StreamingRxDecoder decoder(api::build_config(o, 100), got.sink());
  const std::size_t chunk = GetParam();
  for (std::size_t i = 0; i < samples.size(); i += chunk) {
    const int before = got.calls;
    decoder.push(samples.data() + i, std::min(chunk, samples.size() - i));
    EXPECT_LE(got.calls - before, 1);  // one decode step, all its bytes in one call
  }
  decoder.drain();
  EXPECT_EQ(got.bytes, bytes);
  EXPECT_EQ(decoder.total_buffered(), samples.size());
}

INSTANTIATE_TEST_SUITE_P(Chunks, ChunkSize, ::testing::Values(1, 37, 1800, 100000));

// A block one of whose copies is lost is held until the copies that could still come have
// passed; the noise after the transmission ends the session and releases it, without waiting
// for the input to end. With the coarse search switched off the session is marked open all
// the same (by its 0 Hz offset), or nothing would end it before drain.
class CoarseSearch : public ::testing::TestWithParam<double> {};

TEST_P(CoarseSearch, NoiseAfterTheTransmissionReleasesHeldBlocks) {
  codec::ModemConfig config = test::preset_config(300, 4);
  config.coarse_offset_range_hz = GetParam();
  const std::vector<std::uint8_t> bytes = random_bytes(200, 11);
  std::vector<float> transmission = codec::encode(bytes, config);
  const std::size_t sps = config.waveform.samples_per_symbol();
  const std::size_t preamble = 32 * sps;
  const std::size_t copy = preamble + config.block_symbol_length() * sps;
  std::fill(transmission.begin() + preamble, transmission.begin() + copy, 0.0f);

  std::vector<float> audio(2 * kRate, 0.0f);
  audio.insert(audio.end(), transmission.begin(), transmission.end());
  audio.resize(audio.size() + 30 * kRate, 0.0f);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (float& v : audio) v += noise(rng);

  Collector got;
  StreamingRxDecoder decoder(config, got.sink());
  push_all(decoder, audio, 1800);
  EXPECT_EQ(got.bytes, bytes) << "before drain";
  decoder.drain();
  EXPECT_EQ(got.bytes, bytes);
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, CoarseSearch, ::testing::Values(500.0, 0.0));

TEST(StreamingRxDecoder, EmptyDecoderDoesNothing) {
  Collector got;
  StreamingRxDecoder decoder(api::build_config(api::ModemOptions{}, 100), got.sink());
  EXPECT_FALSE(decoder.try_emit());
  decoder.drain();
  decoder.drain();
  EXPECT_EQ(got.calls, 0);
  EXPECT_EQ(decoder.base_sample(), 0u);
  EXPECT_EQ(decoder.total_buffered(), 0u);
  decoder.buffer(nullptr, 0);  // an empty chunk
  EXPECT_FALSE(decoder.try_emit());
}

TEST(StreamingRxDecoder, BufferCapDropsTheOldestEvenUndecoded) {
  const codec::ModemConfig config = api::build_config(api::ModemOptions{}, 100);
  StreamingRxDecoder decoder(config, [](const std::vector<std::uint8_t>&) {});
  ASSERT_EQ(decoder.buffer_cap(), 60u * kRate);  // 3 x (4 x 256 x 2 + 32) / 300 s < 60 s
  const std::vector<float> chunk(63 * kRate, 0.0f);
  decoder.buffer(chunk.data(), chunk.size());
  // The step finds no preamble and consumes all but the last four copy lengths (4 x 288
  // symbols of 60 samples); the window then drops the 3 s beyond its cap, cutting the chunk.
  EXPECT_TRUE(decoder.try_emit());
  EXPECT_EQ(decoder.total_buffered(), 63u * kRate);
  EXPECT_EQ(decoder.decode_position(), 63u * kRate - 4u * 288u * 60u);
  EXPECT_EQ(decoder.base_sample(), 3u * kRate);
}

TEST(StreamingRxDecoder, SessionEndAfterEveryPush) {
  const api::ModemOptions o;
  Collector got;
  StreamingRxDecoder decoder(api::build_config(o, 100), got.sink());
  const std::vector<std::uint8_t> bytes = random_bytes(26, 4);
  // Enough silence after the transmission for a step that finds no preamble.
  push_all(decoder, recording(bytes, o, 0.3, 4.0), 1800);
  EXPECT_EQ(got.bytes, bytes);
  EXPECT_FALSE(decoder.state().session_ended);
  EXPECT_TRUE(decoder.state().emitted.empty());
}

// drain ends a reception: a second one pushed right after it, with block indices from 0
// again and no silence in between, is decoded whole from its first sample.
TEST(StreamingRxDecoder, AfterDrainNewAudioIsANewReception) {
  const api::ModemOptions o = at_baud(1200.0);
  const std::vector<std::uint8_t> bytes = random_bytes(20, 5);
  const std::vector<float> samples = recording(bytes, o, 0.2, 0.0);
  Collector got;
  StreamingRxDecoder decoder(api::build_config(o, 100), got.sink());
  push_all(decoder, samples, 1800);
  decoder.drain();
  EXPECT_EQ(decoder.base_sample(), samples.size());
  push_all(decoder, samples, 1800);
  decoder.drain();
  std::vector<std::uint8_t> twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(got.bytes, twice);
}

// Receiver-core calls so far: each logs its coarse offset once.
int decode_calls(const test::LogCapture& log) {
  return static_cast<int>(log.starting_with("velkor.decode", "coarse frequency offset: ").size());
}

TEST(StreamingRxDecoder, WaitsForOneCopyAndOneSecond) {
  struct Case {
    double baud;
    std::size_t enough;    // the stricter of the two thresholds, in samples
    std::size_t consumed;  // what the step finds no use for
  };
  // 300 baud: a block copy (256 symbols) plus 64 symbols is 19200 samples; 1200 baud: the
  // one-second floor (18000) is the stricter, and longer than the four copy lengths (1152
  // symbols of 15 samples) that a step without a preamble keeps.
  for (const Case c : {Case{300.0, 19200, 0}, Case{1200.0, 18000, 720}}) {
    SCOPED_TRACE(c.baud);
    test::LogCapture log(LogLevel::Debug);
    Collector got;
    StreamingRxDecoder decoder(api::build_config(at_baud(c.baud), 100), got.sink());
    const std::vector<float> silence(c.enough - 1, 0.0f);
    EXPECT_FALSE(decoder.push(silence.data(), silence.size()));
    EXPECT_EQ(decode_calls(log), 0);
    // One more sample: the step runs and finds no preamble.
    const float one = 0.0f;
    EXPECT_EQ(decoder.push(&one, 1), c.consumed > 0);
    EXPECT_EQ(decode_calls(log), 1);
    EXPECT_EQ(decoder.decode_position(), c.consumed);
    EXPECT_EQ(got.calls, 0);
  }
}

TEST(StreamingRxDecoder, AudioLevelOfTheNewestSecond) {
  test::LogCapture log(LogLevel::Info);
  StreamingRxDecoder decoder(api::build_config(api::ModemOptions{}, 100),
                             [](const std::vector<std::uint8_t>&) {});
  decoder.log_audio_level();
  const std::vector<float> loud(kRate, 1.0f);
  const std::vector<float> half(kRate / 4, 0.5f);
  decoder.buffer(half.data(), half.size());
  decoder.log_audio_level();  // less than a second: what there is
  decoder.buffer(loud.data(), loud.size() / 2);
  std::vector<float> quiet(kRate, -0.25f);
  decoder.buffer(quiet.data(), quiet.size());
  decoder.log_audio_level();  // only the newest second counts
  const std::vector<std::string> expected = {
      "audio: peak -inf dBFS, rms -inf dBFS",
      "audio: peak -6.0206 dBFS, rms -6.0206 dBFS",
      "audio: peak -12.0412 dBFS, rms -12.0412 dBFS",
  };
  EXPECT_EQ(log.messages("velkor.streaming"), expected);

  log.clear();
  StreamingRxDecoder silent(api::build_config(api::ModemOptions{}, 100),
                            [](const std::vector<std::uint8_t>&) {});
  const std::vector<float> zeros(kRate, 0.0f);
  silent.buffer(zeros.data(), zeros.size());
  silent.log_audio_level();
  EXPECT_EQ(log.messages("velkor.streaming"), std::vector<std::string>{expected.front()});
}

}  // namespace
}  // namespace velkor::streaming

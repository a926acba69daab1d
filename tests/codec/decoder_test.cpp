// The receiver core end to end: early exits and their log lines, preamble pairing, virtual
// preambles, message boundaries, spurious and missed preambles, the frequency searches,
// noise, lost and weak copies through the test channel, and the streaming mode as the
// push-style receiver drives it.
#include "velkor/codec/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "support/block_symbols.hpp"
#include "support/channel.hpp"
#include "support/log_capture.hpp"
#include "support/preset_config.hpp"
#include "velkor/codec/encoder.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/modulator.hpp"
#include "velkor/errors.hpp"

namespace velkor::codec {
namespace {

using test::apply_channel;
using test::ChannelOptions;
using test::LogCapture;
using test::preset_config;
using test::PresetOverrides;
using test::random_bytes;

const std::string kDecode = "velkor.decode";

// 300 baud, 4 tones: P 13, S 256, copy 288 symbols of 60 samples.
constexpr std::size_t kSps = 60;
constexpr std::size_t kCopy = 288;
// Noise levels (SNR in 2500 Hz) found with the fixed seeds below: a copy alone fails at the
// first, and the second makes the Reed-Solomon code correct a few bytes.
constexpr double kWeakSnrDb = -5.5;
constexpr double kCorrectingSnrDb = -3.0;

std::vector<std::uint8_t> decode_batch(const std::vector<float>& samples,
                                       const ModemConfig& config) {
  return decode(samples, config, false, nullptr).payload;
}

std::size_t symbols_to_samples(std::size_t symbols) { return symbols * kSps; }

class DecoderTest : public ::testing::Test {
 protected:
  // A failed test shows what the receiver logged.
  void TearDown() override {
    if (!HasFailure()) return;
    for (const std::string& m : log_.messages(kDecode)) std::cout << "  log: " << m << "\n";
  }

  LogCapture log_;
  const ModemConfig config_ = preset_config(300.0, 4);                      // R 2
  const ModemConfig single_ = preset_config(300.0, 4, PresetOverrides{1});  // R 1
};

TEST_F(DecoderTest, EmptyInputReturnsAtOnce) {
  const DecodeResult r = decode(nullptr, 0, config_, false, nullptr);
  EXPECT_TRUE(r.payload.empty());
  EXPECT_EQ(r.consumed_samples, 0u);
  EXPECT_EQ(log_.messages(kDecode),
            std::vector<std::string>{"empty sample buffer; nothing to decode"});

  // Batch with a state: the end of a stream, so whatever the state holds is released.
  StreamingState state{};
  state.pending[3] = {'c'};
  state.finalised[1] = {'a'};
  EXPECT_EQ(decode(nullptr, 0, config_, false, &state).payload,
            (std::vector<std::uint8_t>{'a', 'c'}));
  // Streaming keeps it.
  state.pending[5] = {'e'};
  EXPECT_TRUE(decode(nullptr, 0, config_, true, &state).payload.empty());
  EXPECT_EQ(state.pending.size(), 1u);
}

TEST_F(DecoderTest, SilenceLogsEveryStepUpToTheMissingPreamble) {
  const std::vector<float> silence(18000, 0.0f);
  const DecodeResult r = decode(silence, config_, false, nullptr);
  EXPECT_TRUE(r.payload.empty());
  EXPECT_EQ(log_.messages(kDecode),
            (std::vector<std::string>{
                "input: 18000 samples, 1 s, peak 0 (-inf dBFS), rms 0 (-inf dBFS)",
                "peak level below -40 dBFS", "rms level below -60 dBFS",
                "coarse frequency offset: -500 Hz", "preamble peaks found: 0 at symbol offsets []",
                "no preambles above threshold"}));
}

TEST_F(DecoderTest, FewerSamplesThanOneSymbol) {
  const std::vector<float> short_input(59, 0.5f);
  EXPECT_TRUE(decode_batch(short_input, config_).empty());
  const auto m = log_.messages(kDecode);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(),
            "input: 59 samples, 0.00327778 s, peak 0.5 (-6.0206 dBFS), rms 0.5 "
            "(-6.0206 dBFS)");
  EXPECT_EQ(m.back(), "demodulator returned no symbols; sample count below one symbol");
}

TEST_F(DecoderTest, CleanStreamPairsEveryPreamble) {
  const std::vector<std::uint8_t> bytes = random_bytes(5 * 13, 1);
  const std::vector<float> tx = encode(bytes, config_);
  EXPECT_EQ(decode_batch(tx, config_), bytes);
  EXPECT_TRUE(log_.contains(
      kDecode,
      "preamble peaks found: 11 at symbol offsets [0, 288, 576, 864, 1152, 1440, 1728, 2016]"));
  EXPECT_EQ(log_.starting_with(kDecode, "coarse frequency offset: ").size(), 1u);
  EXPECT_TRUE(log_.contains(kDecode, "slots: 10 attempted, 10 decoded; 65 bytes emitted"));
  for (const auto& e : log_.entries()) EXPECT_EQ(e.level, LogLevel::Debug) << e.message;
}

// The recording starts inside the data of the first copy: a virtual preamble one copy
// length before the first real one pairs with it, over zero-padded samples.
TEST_F(DecoderTest, RecordingStartingInTheFirstCopyIsPaddedInFront) {
  const std::vector<std::uint8_t> bytes = random_bytes(3 * 13, 2);
  const std::vector<float> tx = encode(bytes, single_);
  const std::size_t cut = 60;  // the preamble and 28 data symbols of block 0 are missing
  const std::vector<float> rx(tx.begin() + static_cast<std::ptrdiff_t>(symbols_to_samples(cut)),
                              tx.end());
  EXPECT_EQ(decode_batch(rx, single_), bytes);
  EXPECT_TRUE(log_.contains(kDecode, "preamble peaks found: 3 at symbol offsets [228, 516, 804]"));
  EXPECT_TRUE(log_.contains(kDecode, "slots: 3 attempted, 3 decoded; 39 bytes emitted"));
}

// The recording ends before the closing preamble: the last copy pairs with a virtual
// preamble behind it when more than S/2 of its data symbols are there.
struct EndCase {
  std::size_t data_symbols_kept;
  bool last_block_recovered;
};

class RecordingEnd : public DecoderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RecordingEnd, LastCopyDecodesThroughAVirtualPreamble) {
  const EndCase c = GetParam();
  const std::vector<std::uint8_t> bytes = random_bytes(3 * 13, 3);
  const std::vector<float> tx = encode(bytes, single_);
  const std::size_t keep = symbols_to_samples(2 * kCopy + 32 + c.data_symbols_kept);
  const std::vector<float> rx(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(keep));
  const std::vector<std::uint8_t> expected(bytes.begin(),
                                           bytes.begin() + (c.last_block_recovered ? 39 : 26));
  EXPECT_EQ(decode_batch(rx, single_), expected);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RecordingEnd,
                         ::testing::Values(EndCase{256, true}, EndCase{200, true},
                                           EndCase{128, false}, EndCase{100, false}));

// Two transmissions in one buffer: the distance from the first one's closing preamble to
// the second one's first preamble is no whole number of copy lengths. The second message
// reuses block indices 0, 1, ... and is delivered too.
TEST_F(DecoderTest, TwoMessagesInOneBuffer) {
  const std::vector<std::uint8_t> bytes = random_bytes(2 * 13 + 5, 4);
  const std::vector<float> tx = encode(bytes, config_);
  std::vector<float> rx = tx;
  rx.insert(rx.end(), 9000, 0.0f);  // 150 symbols of silence
  rx.insert(rx.end(), tx.begin(), tx.end());
  std::vector<std::uint8_t> twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(decode_batch(rx, config_), twice);
  // Peaks: 0, 288, ..., 1728 (closing preamble), then 1728 + 32 + 150 = 1910, ...
  EXPECT_TRUE(log_.contains(kDecode, "slot 6 span 150: message boundary"));
}

// A preamble-like burst inside a copy's data lies between two preambles one copy length
// apart: it is dropped and the real pair is decoded.
TEST_F(DecoderTest, SpuriousPeakBetweenTwoPreamblesIsDropped) {
  const std::vector<std::uint8_t> bytes = random_bytes(3 * 13, 5);
  std::vector<float> rx = encode(bytes, config_);
  const std::vector<float> burst = dsp::modulate(preamble_for(4), config_.waveform);
  const std::size_t at = symbols_to_samples(2 * kCopy + 32 + 100);  // block 1, copy 0
  std::copy(burst.begin(), burst.end(), rx.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(decode_batch(rx, config_), bytes);
  EXPECT_TRUE(log_.contains(kDecode, "slot 2: dropping spurious peak 708"));
}

// A preamble lost in a fade: the copy before it is decoded on its own and the walk goes on,
// so one lost preamble costs at most the copy behind it, not the rest of the stream.
TEST_F(DecoderTest, MissedPreambleLosesNoCopy) {
  const std::vector<std::uint8_t> bytes = random_bytes(4 * 13, 6);
  std::vector<float> rx = encode(bytes, config_);
  // The preamble of block 1, copy 1 becomes 32 data symbols (taken from block 0's copy 0).
  const auto from = rx.begin() + static_cast<std::ptrdiff_t>(symbols_to_samples(3 * kCopy));
  const auto data = rx.begin() + static_cast<std::ptrdiff_t>(symbols_to_samples(100));
  std::copy(data, data + static_cast<std::ptrdiff_t>(symbols_to_samples(32)), from);
  EXPECT_EQ(decode_batch(rx, config_), bytes);
  EXPECT_TRUE(log_.contains(
      kDecode,
      "preamble peaks found: 8 at symbol offsets [0, 288, 576, 1152, 1440, 1728, 2016, 2304]"));
  EXPECT_TRUE(log_.starting_with(kDecode, "slot ").empty());
  // The copy whose preamble was missed is still tried where its preamble should have been.
  EXPECT_TRUE(log_.contains(kDecode, "slots: 8 attempted, 8 decoded; 52 bytes emitted"));
}

// Both copies of block 0 with noisy data (their preambles clean), mostly too noisy to
// decode alone but not summed: a long lead (a pilot) adds a front virtual slot, which holds
// no block and must not be combined with block 0's copies. The lead makes no difference.
TEST_F(DecoderTest, FrontVirtualSlotStaysOutOfSoftCombining) {
  const std::vector<std::uint8_t> bytes = random_bytes(3 * 13, 41);
  const std::vector<float> tx = encode(bytes, config_);
  int recovered = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    std::vector<float> noisy = tx;
    for (const std::size_t copy : {0u, 1u}) {
      test::add_noise(noisy, symbols_to_samples(copy * kCopy + 32),
                      symbols_to_samples((copy + 1) * kCopy), 2.5, seed * 2 + copy);
    }
    std::vector<std::uint8_t> got[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<float> rx(symbols_to_samples(i == 0 ? 10 : 150), 0.0f);
      rx.insert(rx.end(), noisy.begin(), noisy.end());
      got[i] = decode_batch(rx, config_);
    }
    EXPECT_EQ(got[1], got[0]) << "seed " << seed;
    recovered += got[1] == bytes ? 1 : 0;
  }
  EXPECT_GE(recovered, 15);
}

class FrequencyOffset : public DecoderTest, public ::testing::WithParamInterface<double> {};

TEST_P(FrequencyOffset, BlocksComeBackExactly) {
  const std::vector<std::uint8_t> bytes = random_bytes(6 * 13 + 4, 7);
  ChannelOptions ch;
  ch.offset_hz = GetParam();
  ch.snr_db = 10.0;
  ch.lead_seconds = 0.5;
  ch.trail_seconds = 0.5;
  ch.seed = 8;
  EXPECT_EQ(decode_batch(apply_channel(encode(bytes, config_), ch), config_), bytes);
}

INSTANTIATE_TEST_SUITE_P(Hz, FrequencyOffset, ::testing::Values(-300.0, 37.5, 420.0));

// +3 dB in 2500 Hz: exact recovery at 300 baud with 4 tones and at 45 baud.
struct SnrCase {
  double baud;
  std::size_t blocks;
};

class AtThreeDb : public DecoderTest, public ::testing::WithParamInterface<SnrCase> {};

TEST_P(AtThreeDb, ExactRecovery) {
  const SnrCase c = GetParam();
  const ModemConfig config = preset_config(c.baud, 4);
  const std::vector<std::uint8_t> bytes = random_bytes(c.blocks * 13 - 6, 9);
  ChannelOptions ch;
  ch.snr_db = 3.0;
  ch.lead_seconds = 1.0;
  ch.trail_seconds = 1.0;
  ch.seed = 10;
  EXPECT_EQ(decode_batch(apply_channel(encode(bytes, config), ch), config), bytes);
}

INSTANTIATE_TEST_SUITE_P(Presets, AtThreeDb,
                         ::testing::Values(SnrCase{300.0, 12}, SnrCase{45.0, 3}));

// A recording that starts half a symbol off the symbol grid: the receiver shifts its grid
// (a shift within an eighth of a symbol of the true one) and recovers everything.
struct TimingCase {
  double baud;
  int tones;
};

class UnalignedRecording : public DecoderTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(UnalignedRecording, GridFollowsTheSymbols) {
  const TimingCase c = GetParam();
  const ModemConfig config = preset_config(c.baud, c.tones);
  const std::vector<std::uint8_t> bytes = random_bytes(3 * 13 + 2, 24);
  const double sps = config.waveform.samples_per_symbol();
  ChannelOptions ch;
  ch.snr_db = 3.0;
  ch.lead_seconds = (10.5 * sps) / ch.sample_rate;
  ch.trail_seconds = 0.5;
  ch.seed = 25;
  EXPECT_EQ(decode_batch(apply_channel(encode(bytes, config), ch), config), bytes);
  const auto timing = log_.starting_with(kDecode, "symbol timing: grid shifted by ");
  ASSERT_EQ(timing.size(), 1u);
  const double shift =
      std::stod(timing[0].substr(std::string("symbol timing: grid shifted by ").size()));
  EXPECT_NEAR(shift, 0.5 * sps, sps / 8.0 + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Presets, UnalignedRecording,
                         ::testing::Values(TimingCase{300.0, 4}, TimingCase{300.0, 2},
                                           TimingCase{45.0, 4}, TimingCase{1200.0, 8}));

// One copy of a block wiped out: its slot fails, the repeat recovers the block.
TEST_F(DecoderTest, LostCopyIsRecoveredFromItsRepeat) {
  const std::vector<std::uint8_t> bytes = random_bytes(3 * 13, 11);
  std::vector<float> rx = encode(bytes, config_);
  const std::size_t from = symbols_to_samples(2 * kCopy + 32);  // data of block 1, copy 0
  test::add_noise(rx, from, from + symbols_to_samples(256), 3.0, 12);
  EXPECT_EQ(decode_batch(rx, config_), bytes);
  EXPECT_TRUE(log_.contains(kDecode, "1 slot(s) failed CRC/RS -- copies elsewhere may recover"));
  EXPECT_TRUE(log_.contains(kDecode, "flushing 1 unfinalised block(s) (batch mode end)"));
}

// Both copies of one block too noisy to decode alone; their summed soft values decode.
TEST_F(DecoderTest, WeakCopiesAreCombined) {
  const std::vector<std::uint8_t> bytes = random_bytes(3 * 13, 13);
  std::vector<float> rx = encode(bytes, config_);
  const double sigma = test::noise_sigma(test::mean_power(rx), kWeakSnrDb);
  for (std::size_t copy : {2u, 3u}) {  // block 1
    const std::size_t from = symbols_to_samples(copy * kCopy + 32);
    test::add_noise(rx, from, from + symbols_to_samples(256), sigma, 14 + copy);
  }
  EXPECT_EQ(decode_batch(rx, config_), bytes);
  // Two failed slots, one block decoded from both: one failure in the summary.
  EXPECT_TRUE(log_.contains(kDecode, "1 slot(s) failed CRC/RS -- copies elsewhere may recover"));
  EXPECT_TRUE(log_.contains(kDecode, "slots: 6 attempted, 5 decoded; 39 bytes emitted"));
  EXPECT_TRUE(log_.starting_with(kDecode, "flushing").empty());
}

TEST_F(DecoderTest, CorrectedBytesAreReported) {
  const std::vector<std::uint8_t> bytes = random_bytes(20 * 13, 15);
  ChannelOptions ch;
  ch.snr_db = kCorrectingSnrDb;
  ch.seed = 16;
  EXPECT_EQ(decode_batch(apply_channel(encode(bytes, config_), ch), config_), bytes);
  EXPECT_EQ(log_.starting_with(kDecode, "RS corrected ").size(), 1u);
}

TEST_F(DecoderTest, FineSearchStepMustBePositive) {
  codec::ModemConfig::Options o;
  o.fine_offset_step_hz = 0.0;
  const ModemConfig config(o);
  const std::vector<float> tx = encode(random_bytes(4, 1), config);
  try {
    decode_batch(tx, config);
    FAIL() << "no ConfigError";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "frequency resolution must be positive and finite");
  }
}

// ---- streaming mode ----------------------------------------------------------

// Drives codec::decode as the push-style receiver does: decode once per pushed chunk when
// at least one copy plus 64 symbols and one second lie past the decode position, advance by
// consumed_samples, and at the end decode the tail in batch mode and flush the state.
class StreamingFeeder {
 public:
  explicit StreamingFeeder(const ModemConfig& config) : config_(config) {
    need_ = static_cast<std::size_t>((static_cast<double>(config.block_symbol_length()) + 64.0) /
                                     config.waveform.baud * config.waveform.sample_rate);
  }
  void push(const float* samples, std::size_t n) {
    buffer_.insert(buffer_.end(), samples, samples + n);
    try_emit();
  }
  void drain() {
    while (try_emit()) {
    }
    if (position_ < buffer_.size()) {
      take(decode(buffer_.data() + position_, buffer_.size() - position_, config_, false, &state_)
               .payload);
    }
    take(flush_streaming_state(state_));
  }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  StreamingState& state() { return state_; }

 private:
  bool try_emit() {
    const std::size_t available = buffer_.size() - position_;
    if (available < need_ || available < static_cast<std::size_t>(config_.waveform.sample_rate)) {
      return false;
    }
    const DecodeResult r = decode(buffer_.data() + position_, available, config_, true, &state_);
    EXPECT_EQ(r.consumed_samples % static_cast<std::size_t>(config_.waveform.samples_per_symbol()),
              0u);
    take(r.payload);
    position_ += r.consumed_samples;
    return !r.payload.empty() || r.consumed_samples > 0;
  }
  void take(const std::vector<std::uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

  const ModemConfig& config_;
  StreamingState state_{};
  std::vector<float> buffer_;
  std::size_t position_ = 0;
  std::size_t need_ = 0;
  std::vector<std::uint8_t> out_;
};

struct StreamCase {
  double baud;
  std::size_t chunk;
};

class Streaming : public DecoderTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Streaming, ReleasesEveryBlockOnceInOrder) {
  const StreamCase c = GetParam();
  const ModemConfig config = preset_config(c.baud, 4);
  const std::vector<std::uint8_t> bytes = random_bytes(c.baud == 45.0 ? 40 : 300, 17);
  ChannelOptions ch;
  ch.snr_db = 12.0;
  ch.lead_seconds = 2.0 + 0.5 / c.baud;  // half a symbol off the grid
  ch.trail_seconds = 2.0;
  ch.seed = 18;
  const std::vector<float> rx = apply_channel(encode(bytes, config), ch);
  StreamingFeeder feeder(config);
  for (std::size_t pos = 0; pos < rx.size(); pos += c.chunk) {
    feeder.push(rx.data() + pos, std::min(c.chunk, rx.size() - pos));
  }
  feeder.drain();
  EXPECT_EQ(feeder.bytes(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Chunks, Streaming,
                         ::testing::Values(StreamCase{300.0, 1800}, StreamCase{300.0, 7001},
                                           StreamCase{300.0, 50000}, StreamCase{1200.0, 1800},
                                           StreamCase{1200.0, 333}, StreamCase{45.0, 1800},
                                           StreamCase{45.0, 100000}));

TEST_F(DecoderTest, StreamingWithOnePreambleDecidesNothing) {
  const std::vector<float> tx = encode(random_bytes(4, 19), config_);
  const std::vector<float> copy(tx.begin(), tx.begin() + symbols_to_samples(kCopy));
  // 100 symbols of noise, one copy, then 300 more symbols of noise.
  ChannelOptions ch;
  ch.snr_db = 0.0;
  ch.lead_seconds = 100.0 / 300.0;
  ch.trail_seconds = 300.0 / 300.0;
  const std::vector<float> rx = apply_channel(copy, ch);

  StreamingState state{};
  const std::size_t first = symbols_to_samples(100 + kCopy + 10);  // 298 rows after the peak
  DecodeResult r = decode(rx.data(), first, config_, true, &state);
  EXPECT_TRUE(r.payload.empty());
  EXPECT_EQ(r.consumed_samples, symbols_to_samples(100));
  ASSERT_TRUE(state.offset_hz.has_value());

  r = decode(rx, config_, true, &state);  // 588 > 576 rows follow it
  EXPECT_TRUE(r.payload.empty());
  EXPECT_EQ(r.consumed_samples, symbols_to_samples(132));
}

TEST_F(DecoderTest, StreamingConsumesUpToTheLastPeak) {
  const std::vector<std::uint8_t> bytes = random_bytes(13 * 2, 20);
  const std::vector<float> tx = encode(bytes, config_);
  // Copies 0 to 2 and the preamble of copy 3.
  const std::vector<float> rx(tx.begin(), tx.begin() + symbols_to_samples(3 * kCopy + 40));
  StreamingState state{};
  const DecodeResult r = decode(rx, config_, true, &state);
  EXPECT_EQ(r.consumed_samples, symbols_to_samples(3 * kCopy));
  // Block 0 finished, block 1 has one copy and is carried in the state.
  EXPECT_EQ(r.payload, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 13));
  EXPECT_EQ(state.pending.count(1), 1u);
  EXPECT_EQ(state.next_block_index, 1);
}

TEST_F(DecoderTest, StreamingSessionEndsWhenTheCachedOffsetFindsNoPreamble) {
  const std::vector<std::uint8_t> bytes = random_bytes(13 * 2, 21);
  const std::vector<float> tx = encode(bytes, config_);
  const std::vector<float> rx(tx.begin(), tx.begin() + symbols_to_samples(3 * kCopy + 40));
  StreamingState state{};
  decode(rx, config_, true, &state);
  ASSERT_TRUE(state.offset_hz.has_value());
  const double cached = *state.offset_hz;

  // The cached offset is used as it is, even for audio 100 Hz away (block 0 again here,
  // decoded on a copy of the state: block 0 heard again would start a new message).
  const std::vector<float> block0(tx.begin(), tx.begin() + symbols_to_samples(2 * kCopy + 40));
  const std::vector<float> shifted = test::shift_frequency(block0, 100.0);
  log_.clear();
  StreamingState probe = state;
  decode(shifted, config_, true, &probe);
  EXPECT_EQ(*probe.offset_hz, cached);
  EXPECT_EQ(log_.starting_with(kDecode, "coarse frequency offset: ").size(), 1u);

  // The last call paired preambles, so its audio was to start at a preamble: finding none
  // there (in less than four copy lengths) is a missed detection. Nothing is flushed or
  // forgotten, and the next call (with more audio) looks again.
  const std::vector<float> silence(36000, 0.0f);
  log_.clear();
  const DecodeResult missed = decode(silence, config_, true, &state);
  EXPECT_TRUE(missed.payload.empty());
  EXPECT_EQ(missed.consumed_samples, 0u);
  EXPECT_FALSE(state.session_ended);
  EXPECT_EQ(*state.offset_hz, cached);
  EXPECT_FALSE(state.pending.empty());
  EXPECT_EQ(log_.starting_with(kDecode,
                               "missed the preamble this audio starts with; the "
                               "session goes on")
                .size(),
            1u);

  // Four copy lengths of audio without a single preamble end the session.
  const std::vector<float> long_silence(symbols_to_samples(4 * kCopy), 0.0f);
  const DecodeResult r = decode(long_silence, config_, true, &state);
  EXPECT_EQ(r.payload, std::vector<std::uint8_t>(bytes.begin() + 13, bytes.end()));
  EXPECT_EQ(r.consumed_samples, 0u);
  EXPECT_TRUE(state.session_ended);
  EXPECT_FALSE(state.offset_hz.has_value());
  EXPECT_EQ(state.next_block_index, 0);
  EXPECT_TRUE(state.pending.empty());

  // The next session estimates afresh.
  state.session_ended = false;
  decode(shifted, config_, true, &state);
  ASSERT_TRUE(state.offset_hz.has_value());
  EXPECT_NEAR(*state.offset_hz, 100.0, 10.0);
}

// A transmission that begins after a missed preamble is not taken for the rest of the one
// before: its first preamble is not a whole number of copy lengths after the missed one, so
// the session ends there, and the new transmission's block indices (0 again) are released.
TEST_F(DecoderTest, AnotherTransmissionAfterAMissedPreambleEndsTheSession) {
  const std::vector<std::uint8_t> first = random_bytes(13 * 2, 31);
  const std::vector<std::uint8_t> second = random_bytes(13 * 2, 32);
  const std::vector<float> tx_first = encode(first, config_);
  StreamingState state{};
  std::vector<std::uint8_t> got;
  auto take = [&got](const DecodeResult& r) {
    got.insert(got.end(), r.payload.begin(), r.payload.end());
  };
  take(decode(
      std::vector<float>(tx_first.begin(), tx_first.begin() + symbols_to_samples(3 * kCopy + 40)),
      config_, true, &state));
  take(decode(std::vector<float>(36000, 0.0f), config_, true, &state));  // a miss
  ASSERT_FALSE(state.session_ended);

  std::vector<float> audio(symbols_to_samples(100), 0.0f);
  const std::vector<float> tx_second = encode(second, config_);
  audio.insert(audio.end(), tx_second.begin(), tx_second.end());
  take(decode(audio, config_, true, &state));
  ASSERT_TRUE(state.session_ended);
  EXPECT_EQ(got, first);
  EXPECT_EQ(log_.starting_with(kDecode,
                               "preamble at 100 does not continue the missed one; the "
                               "session ends there")
                .size(),
            1u);

  // The owner ends the session (StreamingRxDecoder::on_session_end), then decodes on.
  state.session_ended = false;
  state.emitted.clear();
  take(decode(audio, config_, true, &state));
  take(DecodeResult{flush_streaming_state(state), 0});
  std::vector<std::uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(got, both);
}

// Streaming without a state: the streaming exits and consumed_samples, but every block
// found is released at the end of the call, as in batch mode.
TEST_F(DecoderTest, StreamingWithoutAStateReleasesLikeBatch) {
  const std::vector<std::uint8_t> bytes = random_bytes(13 * 2, 23);
  const std::vector<float> tx = encode(bytes, config_);
  const std::vector<float> rx(tx.begin(), tx.begin() + symbols_to_samples(3 * kCopy + 40));
  const DecodeResult r = decode(rx, config_, true, nullptr);
  EXPECT_EQ(r.payload, bytes);  // block 1 with its one copy too
  EXPECT_EQ(r.consumed_samples, symbols_to_samples(3 * kCopy));
  EXPECT_TRUE(log_.contains(kDecode, "flushing 1 unfinalised block(s) (batch mode end)"));
}

TEST_F(DecoderTest, BatchWithAStateReleasesEverythingAndKeepsTheNextIndex) {
  const std::vector<std::uint8_t> bytes = random_bytes(13 * 2, 22);
  const std::vector<float> tx = encode(bytes, config_);
  StreamingState state{};
  state.next_block_index = 7;
  state.finalised[40] = {'z'};
  const DecodeResult r = decode(tx, config_, false, &state);
  std::vector<std::uint8_t> expected = bytes;
  expected.push_back('z');
  EXPECT_EQ(r.payload, expected);
  EXPECT_EQ(state.next_block_index, 7);
  EXPECT_EQ(r.consumed_samples, 0u);
}

}  // namespace
}  // namespace velkor::codec

/*
 * Checks tx() through its in-memory and WAV results, comparing samples exactly with pilots and a
 * stream rebuilt here from build_config, pilot_signal and the encoder. The refusal tests break
 * several rules in one call, so the message shows which check runs first. ChunkedSource and
 * StopProbe work as a pair: the source counts its pulls and the probe reads that count through a
 * pointer. Both are handed over with std::ref, because std::function would otherwise count in a
 * copy.
 */
#include "velkor/api/tx.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "velkor/api/build_config.hpp"
#include "velkor/audio/wav.hpp"
#include "velkor/codec/encoder.hpp"
#include "velkor/errors.hpp"
#include "velkor/streaming/pilot.hpp"

namespace velkor::api {
namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Byte i is (37 * i + 11) mod 256: 11, 48, 85 and, at i = 7, 270 - 256 = 14. As 37 is odd, no
// value repeats within 256 bytes, so a lost or swapped byte shows.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

// Hands the bytes out in chunks of `chunk`, counting the pulls.
struct ChunkedSource {
  std::vector<std::uint8_t> bytes;
  std::size_t chunk;
  std::size_t offset = 0;
  int pulls = 0;
  bool operator()(std::vector<std::uint8_t>& out) {
    ++pulls;
    // The call that finds nothing left still counts and leaves `out` alone: 30 bytes in chunks of
    // 5 take six pulls that deliver and a seventh that returns false. `chunk` must be above zero,
    // or the offset would never move.
    if (offset >= bytes.size()) return false;
    const std::size_t n = std::min(chunk, bytes.size() - offset);
    out.assign(bytes.begin() + offset, bytes.begin() + offset + n);
    offset += n;
    return true;
  }
};

std::vector<float> pilot_for(const codec::ModemConfig& config) {
  // The pilot lasts 40 symbols but at least 0.2 s: 40 / 300 is 0.133 s, so 300 baud gets 0.2 s,
  // while 45 baud gets about 0.89 s.
  return streaming::pilot_signal(config, std::max(40.0 / config.waveform.baud, 0.2));
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RefusedTx {
  const char* name;
  TxTarget target;
  double baud;
  std::string message;
};

TEST(Tx, RefusesTargetCombinationsBeforeTheConfiguration) {
  test::TempDir dir;
  const std::string wav = dir.file("out.wav");
  const std::string not_both = "pass either a WAV path or an audio output device, not both";
  const std::string ptt = "PTT is only valid with live audio TX; drop the WAV path or the PTT";
  const std::string tune = "tune is a live-audio-only operation; drop the WAV path";
  const std::string bad_baud = "baud 100 is not supported; use one of 45, 300, 1200";
  auto target = [&](bool use_out, const std::string& out, const std::string& p, bool t) {
    TxTarget tt;
    tt.wav = wav;
    tt.use_audio_output = use_out;
    tt.audio_output = out;
    tt.ptt = p;
    tt.tune = t;
    return tt;
  };
  TxTarget live_bad;
  live_bad.use_audio_output = true;
  live_bad.ptt = "127.0.0.1:1";  // nothing listens: keying first would fail with PTTError
  // The third row breaks the output, PTT, tune and baud rules together and must report the output
  // clash. Taking away one fault at a time moves the report on to PTT, then tune, then baud.
  const RefusedTx cases[] = {
      {"wav + default output", target(true, "", "", false), 300.0, not_both},
      {"wav + named output", target(false, "dev", "", false), 300.0, not_both},
      {"not both before ptt", target(true, "", "h:1", true), 100.0, not_both},
      {"wav + ptt", target(false, "", "h:1", false), 100.0, ptt},
      {"ptt before tune", target(false, "", "h:1", true), 100.0, ptt},
      {"wav + tune", target(false, "", "", true), 100.0, tune},
      {"config after combination", target(false, "", "", false), 100.0, bad_baud},
      {"config before keying", live_bad, 100.0, bad_baud},
      {"config in memory", TxTarget{}, 100.0, bad_baud},
  };
  for (const RefusedTx& c : cases) {
    SCOPED_TRACE(c.name);
    ModemOptions o;
    o.baud = c.baud;
    try {
      tx(std::vector<std::uint8_t>{1, 2, 3}, o, 100, c.target);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(exists(wav)) << "opened before the checks passed";
  }
}

TEST(Tx, VolumeIsCheckedAfterTheTarget) {
  TxTarget t;
  t.wav = "x.wav";
  t.tune = true;
  try {
    tx(std::vector<std::uint8_t>{}, ModemOptions{}, 101, t);
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "tune is a live-audio-only operation; drop the WAV path");
  }
  EXPECT_THROW(tx(std::vector<std::uint8_t>{}, ModemOptions{}, 101, TxTarget{}), ConfigError);
}

TEST(Tx, InMemoryIsTheBareStreamAndIgnoresPtt) {
  const std::vector<std::uint8_t> bytes = counting_bytes(30);
  TxTarget t;
  t.ptt = "127.0.0.1:1";  // ignored in memory
  bool sent = false;
  const ByteSource source = [&](std::vector<std::uint8_t>& chunk) {
    if (sent) return false;
    chunk = bytes;
    return sent = true;
  };
  // The in-memory path never polls the stop predicate.
  const std::vector<float> got =
      tx(source, ModemOptions{}, 80, t, [] { return ADD_FAILURE() << "polled", true; });
  // No pilots are added in memory; the samples equal the encoder output, with the volume of 80
  // entering through the configuration on both sides.
  EXPECT_EQ(got, codec::encode(bytes, build_config(ModemOptions{}, 80)));
}

TEST(Tx, EmptySourceFailsAtTheFirstPull) {
  EXPECT_THROW(tx(ByteSource{}, ModemOptions{}, 100, TxTarget{}, StopPredicate{}),
               std::bad_function_call);
}

TEST(Tx, WavHoldsPilotStreamPilot) {
  test::TempDir dir;
  for (const double baud : {45.0, 300.0, 1200.0}) {
    SCOPED_TRACE(baud);
    ModemOptions o;
    o.baud = baud;
    TxTarget t;
    t.wav = dir.file("tx.wav");
    const std::vector<std::uint8_t> bytes = counting_bytes(20);
    // The samples go to the file, so the returned vector is empty. The three rates write to the
    // same path, and each run must replace the file of the one before.
    EXPECT_TRUE(tx(bytes, o, 90, t).empty());
    const codec::ModemConfig config = build_config(o, 90);
    const std::vector<float> pilot = pilot_for(config);
    const audio::WavData wav = audio::read_wav(t.wav, 0);
    EXPECT_EQ(wav.sample_rate, 18000);
    EXPECT_EQ(wav.samples, concat(concat(pilot, codec::encode(bytes, config)), pilot));
  }
}

// Counts polls of the stop predicate and turns true once the source has been pulled
// `true_after_pulls` times (never when 0).
struct StopProbe {
  const ChunkedSource* source;
  int true_after_pulls;
  int polls = 0;
  bool operator()() {
    ++polls;
    // Without the test for 0, `pulls >= 0` would hold at the first poll and stop everything.
    return true_after_pulls > 0 && source->pulls >= true_after_pulls;
  }
};

TEST(Tx, StopIsPolledBeforePilotsPullsAndBlocks) {
  test::TempDir dir;
  const ModemOptions o;
  const codec::ModemConfig config = build_config(o, 100);
  const std::vector<std::uint8_t> bytes = counting_bytes(30);  // three 13-byte blocks at most

  // Blocks the encoder sends for this source: every copy and the closing preamble.
  ChunkedSource reference{bytes, 5};
  int blocks = 0;
  codec::encode_stream(std::ref(reference), config,
                       [&blocks](const std::vector<float>&) { ++blocks; });

  ChunkedSource source{bytes, 5};
  StopProbe probe{&source, 0};
  TxTarget t;
  t.wav = dir.file("poll.wav");
  tx(std::ref(source), o, 100, t, std::ref(probe));
  EXPECT_EQ(source.pulls, reference.pulls);
  // Before the first pilot, before every pull, before every block, before the second pilot.
  EXPECT_EQ(probe.polls, 1 + source.pulls + blocks + 1);
}

TEST(Tx, StopMidStreamEndsTheFileEarly) {
  test::TempDir dir;
  const ModemOptions o;
  const codec::ModemConfig config = build_config(o, 100);
  const std::vector<std::uint8_t> bytes = counting_bytes(30);
  const std::vector<float> pilot = pilot_for(config);
  const std::vector<float> all = codec::encode(bytes, config);
  // Samples in one sent copy of a block: 32 symbols on top of the block's own, times the samples
  // per symbol. `block` below covers all repeats of it.
  const std::size_t copy = (32 + config.block_symbol_length()) *
                           static_cast<std::size_t>(config.waveform.samples_per_symbol());
  const std::size_t block = copy * static_cast<std::size_t>(config.block_repeats);

  struct Case {
    int true_after_pulls;
    std::size_t blocks_on_air;
  };
  // Pulls of 5 bytes: the third makes the first 13-byte block; stop after it drops that
  // block, stop after the fourth pull lets it through and drops the rest.
  for (const Case c : {Case{3, 0}, Case{4, 1}}) {
    SCOPED_TRACE(c.true_after_pulls);
    ChunkedSource source{bytes, 5};
    // The predicate is also polled between a pull and the block it completes. With 3, the poll
    // before the first block already sees three pulls, so only the pilot goes out; with 4, that
    // block was sent while the count was still 3.
    StopProbe probe{&source, c.true_after_pulls};
    TxTarget t;
    t.wav = dir.file("stop.wav");
    tx(std::ref(source), o, 100, t, std::ref(probe));
    EXPECT_EQ(source.pulls, c.true_after_pulls);
    std::vector<float> expected = pilot;
    expected.insert(expected.end(), all.begin(), all.begin() + c.blocks_on_air * block);
    // A stopped stream also gets no closing pilot, so the file ends right after the last block let
    // through.
    EXPECT_EQ(audio::read_wav(t.wav, 0).samples, expected);
  }
}

TEST(Tx, AlreadyStoppedWritesAnEmptyWav) {
  test::TempDir dir;
  TxTarget t;
  t.wav = dir.file("empty.wav");
  int pulls = 0;
  const ByteSource source = [&pulls](std::vector<std::uint8_t>&) {
    ++pulls;
    return false;
  };
  tx(source, ModemOptions{}, 100, t, [] { return true; });
  EXPECT_EQ(pulls, 0);
  const std::string file = file_bytes(t.wav);
  ASSERT_EQ(file.size(), 44u);  // header only, sizes filled in by close()
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  // The RIFF size field counts what follows its first 8 bytes, 44 - 8 = 36, and is little-endian,
  // so the low byte sits at offset 4.
  EXPECT_EQ(static_cast<unsigned char>(file[4]), 36u);
  EXPECT_TRUE(audio::read_wav(t.wav, 18000).samples.empty());
}

}  // namespace
}  // namespace velkor::api

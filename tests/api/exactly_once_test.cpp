// Every block exactly once, in order, on every receive path: clean round trips over a table
// of rates, tone counts and block settings through the streaming decoder, one batch call and
// the WAV path; then the channel events that used to lose or repeat blocks -- recordings
// that start off the symbol grid, quiet stalls, deleted symbols, two transmissions in one
// stream, a byte sink that refuses once, non-finite samples -- and the log of a clean file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/channel.hpp"
#include "support/log_capture.hpp"
#include "support/preset_config.hpp"
#include "support/random_bytes.hpp"
#include "support/receive_paths.hpp"
#include "support/temp_dir.hpp"
#include "velkor/api/build_config.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace velkor::api {
namespace {

using test::random_bytes;
using test::receive_batch;
using test::receive_streaming;
using test::receive_wav;

constexpr double kRate = 18000.0;

// Empty when got equals want; else how they differ, in bytes, short enough to read.
std::string difference(const std::vector<std::uint8_t>& got,
                       const std::vector<std::uint8_t>& want) {
  if (got == want) return "";
  std::size_t same = 0;
  while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
  return "got " + std::to_string(got.size()) + " bytes for " + std::to_string(want.size()) +
         ", equal up to byte " + std::to_string(same);
}

// Block settings on top of a rate's preset.
enum class Setting { Preset, OneRepeat, NoCrc, Sparse, SyncEveryTwo };

const char* setting_name(Setting s) {
  switch (s) {
    case Setting::Preset:
      return "preset";
    case Setting::OneRepeat:
      return "one_repeat";
    case Setting::NoCrc:
      return "no_crc";
    case Setting::Sparse:
      return "sparse";
    case Setting::SyncEveryTwo:
      return "sync_every_two";
  }
  return "?";
}

ModemOptions options_for(double baud, int tones, Setting s) {
  ModemOptions o;
  o.baud = baud;
  o.num_tones = tones;
  switch (s) {
    case Setting::Preset:
      break;
    case Setting::OneRepeat:
      o.block_repeats = 1;
      break;
    case Setting::NoCrc:
      o.rs_crc_enabled = false;
      break;
    case Setting::Sparse:
      o.rs_data_bytes = 50;
      o.rs_parity_bytes = 10;
      o.rs_crc_enabled = false;
      o.block_repeats = 1;
      break;
    case Setting::SyncEveryTwo:
      o.sync_every_blocks = 2;
      break;
  }
  return o;
}

struct RoundTripCase {
  double baud;
  int tones;
  Setting setting;
};

std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
  std::ostringstream name;
  name << static_cast<int>(info.param.baud) << "baud_" << info.param.tones << "tones_"
       << setting_name(info.param.setting);
  return name.str();
}

std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;
  for (const double baud : {300.0, 1200.0}) {
    for (const int tones : {1, 2, 4, 8, 16}) {
      if (tones == 16 && baud != 300.0) continue;
      for (const Setting s : {Setting::Preset, Setting::OneRepeat, Setting::NoCrc, Setting::Sparse,
                              Setting::SyncEveryTwo}) {
        cases.push_back({baud, tones, s});
      }
    }
  }
  return cases;
}

class CleanRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Several random payloads (long ones for the sparse settings, whose blocks are few and
// large), each through all three paths from one WAV file written by tx.
TEST_P(CleanRoundTrip, EveryPathGivesTheInputBack) {
  const RoundTripCase& c = GetParam();
  const ModemOptions o = options_for(c.baud, c.tones, c.setting);
  std::vector<std::size_t> sizes = {1, 97, 500};
  if (c.setting == Setting::Sparse || c.setting == Setting::OneRepeat) sizes.push_back(3000);
  test::TempDir dir;
  std::uint32_t seed =
      static_cast<std::uint32_t>(c.baud) + 31u * static_cast<std::uint32_t>(c.tones);
  for (const std::size_t n : sizes) {
    const std::vector<std::uint8_t> bytes = random_bytes(n, seed++);
    const std::string path = dir.file("tx.wav");
    const std::vector<float> samples = test::transmit_wav(bytes, o, path);
    EXPECT_EQ(difference(receive_streaming(samples, o), bytes), "") << n << " bytes, streaming";
    EXPECT_EQ(difference(receive_batch(samples, o), bytes), "") << n << " bytes, batch";
    EXPECT_EQ(difference(receive_wav(path, o), bytes), "") << n << " bytes, WAV";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CleanRoundTrip, ::testing::ValuesIn(round_trip_cases()), case_name);

// --- Channel events -------------------------------------------------------------------

struct Mode {
  double baud;
  int tones;
};

std::string mode_name(const Mode& m) {
  return std::to_string(static_cast<int>(m.baud)) + " baud, " + std::to_string(m.tones) + " tones";
}

ModemOptions mode_options(const Mode& m) {
  ModemOptions o;
  o.baud = m.baud;
  o.num_tones = m.tones;
  return o;
}

std::vector<float> with_pilots(const std::vector<std::uint8_t>& bytes, const ModemOptions& o) {
  test::TempDir dir;
  return test::transmit_wav(bytes, o, dir.file("tx.wav"));
}

void expect_both_paths(const std::vector<float>& samples, const ModemOptions& o,
                       const std::vector<std::uint8_t>& want, const std::string& what) {
  EXPECT_EQ(difference(receive_streaming(samples, o), want), "") << what << ", streaming";
  EXPECT_EQ(difference(receive_batch(samples, o), want), "") << what << ", batch";
}

// A live capture starts anywhere within a symbol: a recording that begins a fraction of a
// symbol off the transmitter's grid.
TEST(ChannelEvents, OffGridStarts) {
  for (const Mode m :
       {Mode{300, 1}, Mode{300, 2}, Mode{300, 4}, Mode{1200, 1}, Mode{1200, 2}, Mode{1200, 4}}) {
    const ModemOptions o = mode_options(m);
    const std::vector<std::uint8_t> bytes = random_bytes(78, 11);
    const std::vector<float> tx = with_pilots(bytes, o);
    const double sps = kRate / m.baud;
    for (const double fraction : {0.125, 0.375, 0.5, 0.625, 0.875}) {
      std::vector<float> rx(static_cast<std::size_t>(std::lround(fraction * sps)), 0.0f);
      rx.insert(rx.end(), tx.begin(), tx.end());
      expect_both_paths(rx, o, bytes,
                        mode_name(m) + ", " + std::to_string(fraction) + " symbol off");
    }
  }
}

// Quiet audio inserted inside a transmission (a sound-card underrun, a paused recorder):
// nothing is deleted, so every block still arrives, once.
TEST(ChannelEvents, QuietStallsInsideATransmission) {
  std::mt19937 rng(5);
  for (const Mode m : {Mode{300, 4}, Mode{1200, 2}, Mode{300, 2}}) {
    const ModemOptions o = mode_options(m);
    const std::vector<std::uint8_t> bytes = random_bytes(130, 12);
    const std::vector<float> tx = with_pilots(bytes, o);
    for (const double stall : {0.1, 0.3, 1.0}) {
      for (int trial = 0; trial < 6; ++trial) {
        // Spread over the data, each at a random sample.
        std::uniform_int_distribution<std::size_t> at(tx.size() * (1 + trial) / 8,
                                                      tx.size() * (2 + trial) / 8);
        const std::size_t where = at(rng);
        std::vector<float> rx(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(where));
        rx.insert(rx.end(), static_cast<std::size_t>(stall * kRate), 0.0f);
        rx.insert(rx.end(), tx.begin() + static_cast<std::ptrdiff_t>(where), tx.end());
        expect_both_paths(
            rx, o, bytes,
            mode_name(m) + ", " + std::to_string(stall) + " s stall at " + std::to_string(where));
      }
    }
  }
}

// A frequency error near the edge of the search and noise: the detector misses preambles now
// and then, sessions end and start again inside the transmission; no block comes out twice.
TEST(ChannelEvents, MissedPreamblesInNoiseRepeatNothing) {
  const ModemOptions o = mode_options(Mode{1200, 2});
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const std::vector<std::uint8_t> bytes =
        random_bytes(300, 20 + static_cast<std::uint32_t>(seed));
    test::ChannelOptions ch;
    ch.offset_hz = -450.0;
    ch.snr_db = 6.0;
    ch.lead_seconds = 1.0;
    ch.trail_seconds = 1.0;
    ch.seed = seed;
    const std::vector<float> rx = test::apply_channel(with_pilots(bytes, o), ch);
    expect_both_paths(rx, o, bytes, "seed " + std::to_string(seed));
  }
}

// Symbols lost inside a copy: the next preamble comes early. With two copies the other copy
// carries the block; with one, losing the copy's last symbols leaves a decodable copy.
TEST(ChannelEvents, DeletedSymbolsInsideACopy) {
  for (const int repeats : {1, 2}) {
    ModemOptions o = mode_options(Mode{300, 4});
    o.block_repeats = repeats;
    const codec::ModemConfig config = build_config(o, 100);
    const std::size_t sps = static_cast<std::size_t>(config.waveform.samples_per_symbol());
    const std::size_t copy = (32 + config.block_symbol_length()) * sps;
    const std::vector<std::uint8_t> bytes = random_bytes(52, 13);
    // Without pilots: copy k of the stream starts at k * copy.
    std::vector<float> tx = api::tx(bytes, o, 100, TxTarget{});
    for (const std::size_t deleted : {1u, 2u, 3u}) {
      for (const std::size_t copy_index : {1u, 2u}) {
        // One repeat: the copy's last symbols; two: symbols from the middle of its data.
        const std::size_t end = (copy_index + 1) * copy;
        const std::size_t from = repeats == 1 ? end - deleted * sps : end - copy / 2;
        std::vector<float> rx(static_cast<std::size_t>(0.5 * kRate), 0.0f);
        rx.insert(rx.end(), tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(from));
        rx.insert(rx.end(), tx.begin() + static_cast<std::ptrdiff_t>(from + deleted * sps),
                  tx.end());
        rx.insert(rx.end(), static_cast<std::size_t>(0.5 * kRate), 0.0f);
        // A frequency error makes every slot use its own fine offset.
        rx = test::shift_frequency(rx, 23.0);
        expect_both_paths(rx, o, bytes,
                          std::to_string(repeats) + " repeat(s), " + std::to_string(deleted) +
                              " symbol(s) deleted from copy " + std::to_string(copy_index));
      }
    }
  }
}

// Two transmissions without pilots (the in-memory output of tx, as a Receiver user pushes
// it), at gaps from none to five seconds: both come out, in order.
TEST(ChannelEvents, TwoTransmissionsInOneStream) {
  const ModemOptions o = mode_options(Mode{300, 4});
  const std::vector<std::uint8_t> first = random_bytes(300, 14);
  const std::vector<std::uint8_t> second = random_bytes(300, 15);
  const std::vector<float> a = api::tx(first, o, 100, TxTarget{});
  const std::vector<float> b = api::tx(second, o, 100, TxTarget{});
  std::vector<std::uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  for (const double gap : {0.0, 0.5, 1.0, 1.95, 2.0, 3.0, 5.0}) {
    std::vector<float> rx(static_cast<std::size_t>(0.3 * kRate), 0.0f);
    rx.insert(rx.end(), a.begin(), a.end());
    rx.insert(rx.end(), static_cast<std::size_t>(gap * kRate), 0.0f);
    rx.insert(rx.end(), b.begin(), b.end());
    rx.insert(rx.end(), static_cast<std::size_t>(0.3 * kRate), 0.0f);
    expect_both_paths(rx, o, both, std::to_string(gap) + " s apart");
  }
  // The same message twice is two messages.
  std::vector<float> rx = a;
  rx.insert(rx.end(), static_cast<std::size_t>(2.0 * kRate), 0.0f);
  rx.insert(rx.end(), a.begin(), a.end());
  std::vector<std::uint8_t> twice = first;
  twice.insert(twice.end(), first.begin(), first.end());
  expect_both_paths(rx, o, twice, "the same message twice");
}

// A byte sink that throws once: the payload it refused comes again with the next push, and
// nothing else is lost or repeated.
TEST(ChannelEvents, SinkThatRefusesOnce) {
  for (const Mode m : {Mode{300, 4}, Mode{1200, 2}}) {
    const ModemOptions o = mode_options(m);
    const std::vector<std::uint8_t> bytes = random_bytes(400, 16);
    const std::vector<float> rx = with_pilots(bytes, o);
    for (const int refuse_call : {1, 2, 5}) {
      std::vector<std::uint8_t> got;
      int calls = 0;
      int refused = 0;
      streaming::StreamingRxDecoder decoder(build_config(o, 100),
                                            [&](const std::vector<std::uint8_t>& b) {
                                              if (++calls == refuse_call) {
                                                throw std::runtime_error("sink full");
                                              }
                                              got.insert(got.end(), b.begin(), b.end());
                                            });
      for (std::size_t i = 0; i < rx.size(); i += 1800) {
        try {
          decoder.push(rx.data() + i, std::min<std::size_t>(1800, rx.size() - i));
        } catch (const std::runtime_error&) {
          ++refused;
        }
      }
      decoder.drain();
      EXPECT_EQ(refused, 1) << mode_name(m);
      EXPECT_EQ(difference(got, bytes), "") << mode_name(m) << ", refused call " << refuse_call;
    }
  }
}

// Non-finite samples count as silence: one NaN in the lead and an infinity inside a copy
// spoil nothing (the other copy, or the codes, carry that block).
TEST(ChannelEvents, NonFiniteSamples) {
  const ModemOptions o = mode_options(Mode{300, 4});
  const std::vector<std::uint8_t> bytes = random_bytes(3000, 17);
  std::vector<float> rx = with_pilots(bytes, o);
  rx[100] = std::numeric_limits<float>::quiet_NaN();
  rx[rx.size() / 2] = std::numeric_limits<float>::infinity();
  rx[rx.size() / 3] = -std::numeric_limits<float>::infinity();
  test::LogCapture log;
  expect_both_paths(rx, o, bytes, "NaN and infinities");
  EXPECT_FALSE(log.starting_with("velkor.decode", "replaced 3 non-finite sample(s)").empty());
}

// A clean recording with quiet around it decodes without an ERROR line: the virtual slots at
// its ends hold no block and are no failures.
TEST(ChannelEvents, CleanFileLogsNoError) {
  for (const Mode m : {Mode{300, 4}, Mode{1200, 2}, Mode{300, 1}}) {
    const ModemOptions o = mode_options(m);
    const std::vector<std::uint8_t> bytes = random_bytes(3000, 18);
    std::vector<float> rx(static_cast<std::size_t>(kRate), 0.0f);
    const std::vector<float> tx = with_pilots(bytes, o);
    rx.insert(rx.end(), tx.begin(), tx.end());
    rx.insert(rx.end(), static_cast<std::size_t>(kRate), 0.0f);
    test::LogCapture log(LogLevel::Warning);
    EXPECT_EQ(difference(receive_batch(rx, o), bytes), "") << mode_name(m);
    for (const test::LogEntry& e : log.entries()) {
      EXPECT_LT(e.level, LogLevel::Error) << mode_name(m) << ": " << e.message;
    }
  }
}

}  // namespace
}  // namespace velkor::api

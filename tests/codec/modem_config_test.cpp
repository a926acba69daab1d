/*
 * Checks which waveform and block settings a ModemConfig accepts and what it derives from them,
 * then checks the preset table and the sharing of the block codec. Rows of one table go through a
 * common builder: an accepted row has its centre, tones, symbol counts and block length compared,
 * a refused row must throw the expected type with the expected text. The preset tests walk the map
 * of baud rates and feed each entry to the same constructor. Copying a configuration must leave
 * both objects pointing at one codec.
 */
#include "velkor/codec/modem_config.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "velkor/codec/baud_presets.hpp"
#include "velkor/dsp/waveform_config.hpp"
#include "velkor/errors.hpp"
#include "velkor/rs/block_codec.hpp"

namespace velkor::codec {
namespace {

struct Wave {
  double baud;
  double sample_rate;
  double center_hz;
  double tone_spacing_hz;
  int num_tones;
};

// With the CRC on, a codeword is data + parity + 4 bytes: the defaults give 16 + 8 + 4 = 28. A
// codeword may hold at most 255 bytes, so with 8 parity bytes 243 data bytes just fit and 244 make
// 256, which is refused.
struct Sizes {
  int sync_every_blocks;
  int rs_data_bytes;
  int rs_parity_bytes;
  bool rs_crc_enabled;
  int block_repeats;
};
// For rows that test the waveform alone. These sizes give a block of 512 padded bits, so the
// expected block length depends only on the bits per symbol.
constexpr Sizes kDefaultSizes{4, 16, 8, true, 1};

// Two kinds of refusal, because a NyquistError can also be caught as a ConfigError and a row must
// say which one it expects.
enum class Outcome { kAccepted, kConfigError, kNyquistError };

// The message the block codec itself gives for these sizes.
const char* const kBlockCodecText = "<the block codec's own text>";

// Rows are filled by position, so reordering members would shift values in the table. A refused
// row stops after the message; the members behind it keep their defaults and are not read.
struct Case {
  const char* name;
  Wave wave;
  Sizes sizes;
  Outcome outcome;
  std::string message;  // exact what() when refused (kBlockCodecText: the block codec's)
  // When accepted:
  double center_hz = 0;
  // In symbol order, so a negative spacing lists the highest tone first.
  std::vector<double> tones_hz = {};
  // Differs from the number of tones for on/off keying: one tone still gives 2 symbols, tone off
  // and tone on.
  int num_symbols = 0;
  int bits_per_symbol = 0;
  // Padded block bits divided by bits per symbol, rounded up: 512 bits at 3 bits per symbol give
  // 171.
  std::size_t block_symbols = 0;
};

// The first argument is where the list starts, which is the highest tone when the step is
// negative: grid(2600, -300, 8) runs from 2600 down to 500. Multiplying by the index avoids adding
// up rounding errors, which matters because the tones are compared exactly.
std::vector<double> grid(double lowest, double step, int count) {
  std::vector<double> tones;
  for (int i = 0; i < count; ++i) tones.push_back(lowest + step * i);
  return tones;
}

// Asks the block codec for its refusal at run time, so a change in its wording needs no edit in
// the table. An exception of a type other than std::invalid_argument passes through to the test.
std::string block_codec_text(const Sizes& s) {
  try {
    rs::BlockCodec codec(rs::BlockConfig{s.rs_data_bytes, s.rs_parity_bytes, s.rs_crc_enabled});
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  // Reached when the codec raises no objection. The text then fails to match the configuration's
  // message, so a row wrongly marked as a codec refusal shows up.
  return "(the block codec accepts these sizes)";
}

// These strings are built at run time and joined into the rows of kCases. They must stay above the
// table, since objects in one source file are initialised in order of definition.
const std::string kToneCount = "num_tones must be 1 or a power of 2 >= 2, got ";
const std::string kSamples = "sample_rate / baud must be >= 8 samples per symbol";
const std::string kSpacing = "tone_spacing_hz must be a finite number, got ";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kHugeToneCount = 1 << 30;  // the largest power of two an int holds

// The centre moves up when the lowest tone would fall below 500 Hz. Sixteen tones 300 Hz apart
// span 15 * 300 = 4500 Hz; around 1500 the lowest would be -750, so the centre becomes 500 + 2250
// = 2750. At 1200 baud the span is 18000 Hz and the top tone lands on 18500, above Nyquist. A tone
// equal to Nyquist is refused too: 8500 + 500 = 9000 fails, while 8999 passes. With 2^30 tones the
// top is 500 + 300 * (2^30 - 1) = 322122547400 Hz.
const Case kCases[] = {
    // The tone count is checked before anything else, however bad the rates are.
    {"no tones, too few samples per symbol",
     {300, 1000, 1500, 300, 0},
     kDefaultSizes,
     Outcome::kConfigError,
     kToneCount + "0"},
    {"three tones above Nyquist",
     {300, 18000, 9000, 3000, 3},
     kDefaultSizes,
     Outcome::kConfigError,
     kToneCount + "3"},
    {"six tones, too few samples per symbol",
     {5000, 18000, 1500, 300, 6},
     kDefaultSizes,
     Outcome::kConfigError,
     kToneCount + "6"},
    {"negative power of two",
     {300, 18000, 1500, 300, -4},
     kDefaultSizes,
     Outcome::kConfigError,
     kToneCount + "-4"},
    {"tone count before a NaN spacing",
     {300, 18000, 1500, kNaN, 3},
     kDefaultSizes,
     Outcome::kConfigError,
     kToneCount + "3"},
    // A non-finite spacing would give NaN tones, which no comparison refuses.
    {"NaN spacing",
     {300, 18000, 1500, kNaN, 4},
     kDefaultSizes,
     Outcome::kConfigError,
     kSpacing + "nan"},
    {"infinite spacing",
     {300, 18000, 1500, kInf, 4},
     kDefaultSizes,
     Outcome::kConfigError,
     kSpacing + "inf"},
    {"negative infinite spacing",
     {300, 18000, 1500, -kInf, 2},
     kDefaultSizes,
     Outcome::kConfigError,
     kSpacing + "-inf"},
    {"NaN spacing with one tone",
     {300, 18000, 1500, kNaN, 1},
     kDefaultSizes,
     Outcome::kConfigError,
     kSpacing + "nan"},
    {"finite spacing whose grid overflows",
     {300, 18000, 1500, 1e308, 4},
     kDefaultSizes,
     Outcome::kNyquistError,
     "top tone inf Hz exceeds Nyquist (9000 Hz) -- num_tones=4 at 300 baud needs more bandwidth "
     "than the sample rate provides"},
    // A huge tone count is judged by its end tones alone, in the usual order of the checks.
    {"2^30 tones",
     {300, 18000, 1500, 300, kHugeToneCount},
     kDefaultSizes,
     Outcome::kNyquistError,
     "top tone 322122547400 Hz exceeds Nyquist (9000 Hz) -- num_tones=1073741824 at 300 baud "
     "needs more bandwidth than the sample rate provides"},
    {"2^30 tones, too few samples per symbol",
     {5000, 18000, 1500, 300, kHugeToneCount},
     kDefaultSizes,
     Outcome::kConfigError,
     kSamples},
    // Tone grids.
    {"four tones, negative spacing",
     {300, 18000, 1500, -300, 4},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     1500,
     {1950, 1650, 1350, 1050},
     4,
     2,
     256},
    {"eight tones, negative spacing, centre raised",
     {300, 18000, 1000, -300, 8},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     1550,
     grid(2600, -300, 8),
     8,
     3,
     171},
    {"on/off keying",
     {300, 18000, 1500, 300, 1},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     1500,
     {1500},
     2,
     1,
     512},
    {"two tones",
     {300, 18000, 1500, 300, 2},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     1500,
     {1350, 1650},
     2,
     1,
     512},
    {"four tones, centre kept",
     {300, 18000, 1500, 300, 4},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     1500,
     {1050, 1350, 1650, 1950},
     4,
     2,
     256},
    {"sixteen tones, centre raised",
     {300, 18000, 1500, 300, 16},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     2750,
     grid(500, 300, 16),
     16,
     4,
     128},
    {"eight tones at 1200 baud, top 100 Hz below Nyquist",
     {1200, 18000, 1500, 1200, 8},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     4700,
     grid(500, 1200, 8),
     8,
     3,
     171},
    {"sixteen tones at 1200 baud",
     {1200, 18000, 1500, 1200, 16},
     kDefaultSizes,
     Outcome::kNyquistError,
     "top tone 18500 Hz exceeds Nyquist (9000 Hz) -- num_tones=16 at 1200 baud needs more "
     "bandwidth than the sample rate provides"},
    {"top tone exactly at Nyquist",
     {300, 18000, 8500, 1000, 2},
     kDefaultSizes,
     Outcome::kNyquistError,
     "top tone 9000 Hz exceeds Nyquist (9000 Hz) -- num_tones=2 at 300 baud needs more bandwidth "
     "than the sample rate provides"},
    {"top tone 1 Hz below Nyquist",
     {300, 18000, 8499, 1000, 2},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     8499,
     {7999, 8999},
     2,
     1,
     512},
    // Samples per symbol, rounded half away from zero.
    {"7.5 samples per symbol rounds to 8",
     {2400, 18000, 1500, 300, 4},
     kDefaultSizes,
     Outcome::kAccepted,
     "",
     1500,
     {1050, 1350, 1650, 1950},
     4,
     2,
     256},
    {"7.4 samples per symbol, Nyquist check not reached",
     {1000, 7400, 5000, 300, 4},
     kDefaultSizes,
     Outcome::kConfigError,
     kSamples},
    // Block sizes, checked in the order sync interval, data bytes, repeats, block codec.
    {"sync interval and data bytes both zero",
     {300, 18000, 1500, 300, 4},
     {0, 0, 8, true, 1},
     Outcome::kConfigError,
     "sync_every_blocks must be >= 1"},
    {"data bytes and repeats both zero",
     {300, 18000, 1500, 300, 4},
     {4, 0, 8, true, 0},
     Outcome::kConfigError,
     "rs_data_bytes must be >= 1"},
    {"no repeats",
     {300, 18000, 1500, 300, 4},
     {4, 16, 8, true, 0},
     Outcome::kConfigError,
     "block_repeats must be >= 1"},
    {"250 data bytes with parity and CRC",
     {300, 18000, 1500, 300, 4},
     {4, 250, 8, true, 1},
     Outcome::kConfigError,
     kBlockCodecText},
    {"a 256-byte codeword",
     {300, 18000, 1500, 300, 4},
     {4, 244, 8, true, 1},
     Outcome::kConfigError,
     kBlockCodecText},
    {"a full 255-byte codeword",
     {300, 18000, 1500, 300, 4},
     {4, 243, 8, true, 1},
     Outcome::kAccepted,
     "",
     1500,
     {1050, 1350, 1650, 1950},
     4,
     2,
     2048},
    {"no CRC",
     {300, 18000, 1500, 300, 4},
     {4, 16, 8, false, 1},
     Outcome::kAccepted,
     "",
     1500,
     {1050, 1350, 1650, 1950},
     4,
     2,
     256},
};

// Returns only for settings that are accepted; a refused row leaves by exception, so the caller
// decides whether to catch it.
ModemConfig build(const Case& c) {
  ModemConfig::Options o;
  o.waveform = dsp::WaveformConfig(c.wave.baud, c.wave.sample_rate, c.wave.center_hz,
                                   c.wave.tone_spacing_hz, 0.25, c.wave.num_tones);
  o.sync_every_blocks = c.sizes.sync_every_blocks;
  o.rs_data_bytes = c.sizes.rs_data_bytes;
  o.rs_parity_bytes = c.sizes.rs_parity_bytes;
  o.rs_crc_enabled = c.sizes.rs_crc_enabled;
  o.block_repeats = c.sizes.block_repeats;
  return ModemConfig(o);
}

TEST(ModemConfig, EdgeCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Not wrapped in a try block: if an accepted row throws, GoogleTest reports the failure and
    // the remaining rows do not run.
    if (c.outcome == Outcome::kAccepted) {
      const ModemConfig config = build(c);
      // Exact comparison of doubles works because the expected centres and tones are whole numbers
      // of hertz, which a double holds exactly.
      EXPECT_EQ(config.waveform.center_hz, c.center_hz);
      EXPECT_EQ(config.waveform.tones_hz, c.tones_hz);
      EXPECT_EQ(config.waveform.num_symbols(), c.num_symbols);
      EXPECT_EQ(config.waveform.bits_per_symbol(), c.bits_per_symbol);
      EXPECT_EQ(config.block_symbol_length(), c.block_symbols);
      continue;
    }
    // Compares the characters, not the pointer, since the message is a std::string.
    const std::string want = c.message == kBlockCodecText ? block_codec_text(c.sizes) : c.message;
    try {
      build(c);
      // Without this line a row that should be refused but is accepted would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      // A NyquistError is caught as ConfigError too; the exact type must still match.
      const bool nyquist = typeid(e) == typeid(NyquistError);
      EXPECT_EQ(nyquist, c.outcome == Outcome::kNyquistError);
      // Not redundant with the check above: another class derived from ConfigError would pass as
      // "not Nyquist" but fails here.
      EXPECT_EQ(typeid(e) == typeid(ConfigError), c.outcome == Outcome::kConfigError);
      EXPECT_EQ(e.what(), want);
    }
  }
}

TEST(BaudPresets, HoldTheThreeRatesInAscendingOrder) {
  struct Row {
    double baud;
    BaudPreset preset;
  };
  // Must be listed by ascending baud, because the loop below pairs rows with map entries by
  // position and std::map iterates in key order.
  const Row want[] = {
      {45.0, {200.0, 16, 8, 4, 4}},
      {300.0, {300.0, 16, 8, 2, 4}},
      {1200.0, {1200.0, 16, 8, 2, 4}},
  };
  const std::map<double, BaudPreset>& presets = baud_presets();
  // The same address on both calls shows that one table is shared, not rebuilt for each caller.
  EXPECT_EQ(&presets, &baud_presets());
  // Has to stop the test on failure: with more than three entries the loop would read past the end
  // of want.
  ASSERT_EQ(presets.size(), 3u);
  std::size_t i = 0;
  for (const auto& [baud, p] : presets) {
    SCOPED_TRACE(baud);
    EXPECT_EQ(baud, want[i].baud);
    EXPECT_EQ(p.tone_spacing_hz, want[i].preset.tone_spacing_hz);
    EXPECT_EQ(p.rs_data_bytes, want[i].preset.rs_data_bytes);
    EXPECT_EQ(p.rs_parity_bytes, want[i].preset.rs_parity_bytes);
    EXPECT_EQ(p.block_repeats, want[i].preset.block_repeats);
    EXPECT_EQ(p.sync_every_blocks, want[i].preset.sync_every_blocks);
    ++i;
  }
}

TEST(BaudPresets, BlockSymbolLengthForEveryPresetAndToneCount) {
  // A preset block is 28 codeword bytes: 460 code bits, padded to 512, then to a whole
  // number of symbols.
  const struct {
    int num_tones;
    std::size_t symbols;
  } tone_counts[] = {{1, 512}, {2, 512}, {4, 256}, {8, 171}, {16, 128}};
  // The expected lengths do not depend on the baud, as the presets share 16 data and 8 parity
  // bytes. The CRC flag keeps its default, on, and its 4 bytes are part of the 28.
  for (const auto& [baud, p] : baud_presets()) {
    for (const auto& t : tone_counts) {
      SCOPED_TRACE("baud " + std::to_string(baud) + ", tones " + std::to_string(t.num_tones));
      ModemConfig::Options o;
      // 48000 samples per second leaves room for each combination. Sixteen tones 1200 Hz apart
      // reach 18500 Hz, below the 24000 Hz limit here but refused at 18000 samples per second.
      o.waveform = dsp::WaveformConfig(baud, 48000.0, 1500.0, p.tone_spacing_hz, 0.25, t.num_tones);
      o.rs_data_bytes = p.rs_data_bytes;
      o.rs_parity_bytes = p.rs_parity_bytes;
      o.block_repeats = p.block_repeats;
      o.sync_every_blocks = p.sync_every_blocks;
      EXPECT_EQ(ModemConfig(o).block_symbol_length(), t.symbols);
    }
  }
}

TEST(ModemConfig, CopiesShareOneBlockCodec) {
  const ModemConfig config{ModemConfig::Options{}};
  const ModemConfig copy = config;
  // Comes first because two null pointers would also compare equal, and the lines below
  // dereference the pointer.
  ASSERT_NE(config.block_codec, nullptr);
  // Compares addresses: the copy must refer to the very same codec, not to a second one with equal
  // settings.
  EXPECT_EQ(copy.block_codec, config.block_codec);
  EXPECT_EQ(config.block_codec->config.data_bytes, 16);
  EXPECT_EQ(config.block_codec->config.parity_bytes, 8);
  EXPECT_TRUE(config.block_codec->config.crc_enabled);
}

}  // namespace
}  // namespace velkor::codec

/*
 * Checks how build_config turns ModemOptions and a volume into a codec::ModemConfig, or refuses
 * them. One table pins the exact message of each refusal and, where two inputs are bad at once,
 * which check speaks first. The other tests cover the separate NyquistError, the filling of empty
 * fields from the baud preset, and explicit fields winning over it. The helpers start from default
 * options and change only what a case needs, so a changed default can affect many cases here.
 */
#include "velkor/api/build_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velkor/codec/baud_presets.hpp"
#include "velkor/errors.hpp"

namespace velkor::api {
namespace {

// The message is compared in full, so any rewording in build_config has to be repeated in the
// table.
struct RefusedCase {
  const char* name;
  ModemOptions options;
  int tx_volume;
  std::string message;
};

ModemOptions with_baud(double baud) {
  ModemOptions o;
  o.baud = baud;
  return o;
}

ModemOptions with_tones(int tones) {
  ModemOptions o;
  o.num_tones = tones;
  return o;
}

// Takes a tone count too, so that one case can carry a bad count and a bad spacing together.
ModemOptions with_spacing(double spacing_hz, int tones = 4) {
  ModemOptions o = with_tones(tones);
  o.tone_spacing_hz = spacing_hz;
  return o;
}

// The paired cases fix the order baud, volume, tone count, spacing: baud 100 with volume 101 must
// report the baud.
TEST(BuildConfig, RefusesWithTheFirstFailingCheck) {
  const std::string unsupported = " is not supported; use one of 45, 300, 1200";
  ModemOptions zero_data;
  // A field holding 0 counts as given: it must be refused, not replaced by the preset as an empty
  // one would be.
  zero_data.rs_data_bytes = 0;
  const RefusedCase cases[] = {
      {"unknown baud", with_baud(100.0), 100, "baud 100" + unsupported},
      // Exact key equality, but "%g" prints six significant digits.
      {"near-key baud", with_baud(300.0000001), 100, "baud 300" + unsupported},
      {"NaN baud", with_baud(std::nan("")), 100, "baud nan" + unsupported},
      {"baud before volume", with_baud(100.0), 101, "baud 100" + unsupported},
      {"volume -1", ModemOptions{}, -1, "tx_volume must be 0-100 (got -1)"},
      {"volume 101", ModemOptions{}, 101, "tx_volume must be 0-100 (got 101)"},
      {"volume before tone count", with_tones(3), 101, "tx_volume must be 0-100 (got 101)"},
      {"tone count", with_tones(3), 100, "num_tones must be 1 or a power of 2 >= 2, got 3"},
      {"data bytes", zero_data, 100, "rs_data_bytes must be >= 1"},
      {"NaN spacing", with_spacing(std::nan("")), 100,
       "tone_spacing_hz must be a finite number, got nan"},
      {"infinite spacing", with_spacing(std::numeric_limits<double>::infinity()), 100,
       "tone_spacing_hz must be a finite number, got inf"},
      {"tone count before spacing", with_spacing(std::nan(""), 6), 100,
       "num_tones must be 1 or a power of 2 >= 2, got 6"},
      {"volume before spacing", with_spacing(std::nan("")), 101,
       "tx_volume must be 0-100 (got 101)"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      build_config(c.options, c.tx_volume);
      ADD_FAILURE() << "accepted";
    } catch (const NyquistError& e) {
      // NyquistError derives from ConfigError, so its handler has to come first; otherwise the
      // wrong type could pass on its text alone.
      ADD_FAILURE() << "NyquistError: " << e.what();
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(BuildConfig, TopToneAtNyquistIsANyquistError) {
  // Sixteen tones at 1200 Hz span 15 * 1200 = 18000 Hz, while Nyquist at the 18000 Hz sample rate
  // is 9000 Hz.
  ModemOptions o = with_tones(16);
  o.tone_spacing_hz = 1200.0;
  EXPECT_THROW(build_config(o, 100), NyquistError);
  // Judged by the end tones before anything is sized by the count.
  EXPECT_THROW(build_config(with_tones(1 << 30), 100), NyquistError);
}

TEST(BuildConfig, FillsEmptyFieldsFromThePreset) {
  for (const auto& [baud, preset] : baud_presets()) {
    SCOPED_TRACE(baud);
    // Volume 50 is a percentage and becomes amplitude 0.5, which a double holds exactly, so
    // EXPECT_EQ is enough.
    const codec::ModemConfig c = build_config(with_baud(baud), 50);
    EXPECT_EQ(c.waveform.baud, baud);
    EXPECT_EQ(c.waveform.sample_rate, 18000.0);
    EXPECT_EQ(c.waveform.tone_spacing_hz, preset.tone_spacing_hz);
    EXPECT_EQ(c.waveform.amplitude, 0.5);
    EXPECT_EQ(c.waveform.num_tones, 4);
    EXPECT_EQ(c.rs_data_bytes, preset.rs_data_bytes);
    EXPECT_EQ(c.rs_parity_bytes, preset.rs_parity_bytes);
    EXPECT_EQ(c.block_repeats, preset.block_repeats);
    EXPECT_EQ(c.sync_every_blocks, preset.sync_every_blocks);
    EXPECT_TRUE(c.rs_crc_enabled);
    // Untouched by the options.
    const codec::ModemConfig::Options defaults;
    EXPECT_EQ(c.interleaver_config.rows, defaults.interleaver_config.rows);
    EXPECT_EQ(c.interleaver_config.cols, defaults.interleaver_config.cols);
    EXPECT_EQ(c.coarse_offset_range_hz, defaults.coarse_offset_range_hz);
    EXPECT_EQ(c.fine_offset_range_hz, defaults.fine_offset_range_hz);
    EXPECT_EQ(c.fine_offset_step_hz, defaults.fine_offset_step_hz);
  }
}

TEST(BuildConfig, GivenFieldsOverrideThePreset) {
  ModemOptions o;
  o.num_tones = 8;
  o.rs_data_bytes = 40;
  o.rs_parity_bytes = 10;
  o.rs_crc_enabled = false;
  o.block_repeats = 3;
  o.sync_every_blocks = 7;
  o.tone_spacing_hz = 150.0;
  // Volume 0 is the accepted lower end and gives amplitude 0.0; the last line checks the upper
  // end, 100, with the same options.
  const codec::ModemConfig c = build_config(o, 0);
  EXPECT_EQ(c.waveform.num_tones, 8);
  EXPECT_EQ(c.waveform.tone_spacing_hz, 150.0);
  EXPECT_EQ(c.waveform.amplitude, 0.0);
  EXPECT_EQ(c.rs_data_bytes, 40);
  EXPECT_EQ(c.rs_parity_bytes, 10);
  EXPECT_FALSE(c.rs_crc_enabled);
  EXPECT_EQ(c.block_repeats, 3);
  EXPECT_EQ(c.sync_every_blocks, 7);
  EXPECT_EQ(build_config(o, 100).waveform.amplitude, 1.0);
}

}  // namespace
}  // namespace velkor::api

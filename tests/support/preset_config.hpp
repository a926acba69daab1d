#pragma once
// Modem configurations as the entry points build them from the user options: a preset baud
// (45, 300 or 1200) with its tone spacing, Reed-Solomon sizes, repeat count and sync
// interval, 18000 samples/s, centre 1500 Hz, and the default frequency searches.
#include <vector>

#include "velkor/codec/modem_config.hpp"

namespace velkor::test {

// tx_volume in percent (amplitude tx_volume / 100). Throws ConfigError / NyquistError as the
// configuration does.
codec::ModemConfig preset_config(double baud, int num_tones, int tx_volume = 100);

// The same preset with some fields changed, for tests that need another repeat count or
// block size: fields left at -1 keep the preset's value.
struct PresetOverrides {
  int block_repeats = -1;
  int rs_data_bytes = -1;
  int rs_parity_bytes = -1;
  int sync_every_blocks = -1;
};
codec::ModemConfig preset_config(double baud, int num_tones, const PresetOverrides& overrides,
                                 int tx_volume = 100);

// The tone counts (1, 2, 4, 8, 16) whose top tone stays below half the sample rate at this
// preset baud.
std::vector<int> allowed_tone_counts(double baud);

}  // namespace velkor::test

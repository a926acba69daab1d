/*
 * Turns a preset baud into a full ModemConfig, letting overrides replace single preset fields. The
 * shorter overload passes an empty override set, and allowed_tone_counts() finds valid tone counts
 * by trying to build each configuration.
 */
#include "support/preset_config.hpp"

#include "velkor/codec/baud_presets.hpp"
#include "velkor/errors.hpp"

namespace velkor::test {

codec::ModemConfig preset_config(double baud, int num_tones, const PresetOverrides& overrides,
                                 int tx_volume) {
  const BaudPreset& preset = baud_presets().at(baud);
  codec::ModemConfig::Options o;
  // The volume is a percentage, so 50 gives an amplitude of 0.5.
  o.waveform = dsp::WaveformConfig(baud, 18000.0, 1500.0, preset.tone_spacing_hz, tx_volume / 100.0,
                                   num_tones);
  // Any value from 0 up counts as an override, so a test can ask for 0 explicitly; only negative
  // values fall back to the preset.
  o.rs_data_bytes = overrides.rs_data_bytes >= 0 ? overrides.rs_data_bytes : preset.rs_data_bytes;
  o.rs_parity_bytes =
      overrides.rs_parity_bytes >= 0 ? overrides.rs_parity_bytes : preset.rs_parity_bytes;
  o.sync_every_blocks =
      overrides.sync_every_blocks >= 0 ? overrides.sync_every_blocks : preset.sync_every_blocks;
  o.block_repeats = overrides.block_repeats >= 0 ? overrides.block_repeats : preset.block_repeats;
  o.rs_crc_enabled = true;
  return codec::ModemConfig(o);
}

codec::ModemConfig preset_config(double baud, int num_tones, int tx_volume) {
  return preset_config(baud, num_tones, PresetOverrides{}, tx_volume);
}

std::vector<int> allowed_tone_counts(double baud) {
  std::vector<int> counts;
  for (const int tones : {1, 2, 4, 8, 16}) {
    try {
      // Built only to see whether it throws: NyquistError skips this count, while other exceptions
      // reach the caller.
      preset_config(baud, tones);
      counts.push_back(tones);
    } catch (const NyquistError&) {
    }
  }
  return counts;
}

}  // namespace velkor::test

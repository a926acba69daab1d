/*
 * Turns the caller's modem options and a volume in percent into a codec::ModemConfig. The baud
 * picks a preset, which supplies defaults for fields the caller left unset; the merged values go
 * through dsp::WaveformConfig and the codec's options. An unlisted baud or a volume outside 0 to
 * 100 ends in a ConfigError before any of that is built.
 */
#include "velkor/api/build_config.hpp"

#include <cstdio>
#include <string>

#include "velkor/codec/baud_presets.hpp"
#include "velkor/dsp/waveform_config.hpp"
#include "velkor/errors.hpp"

namespace velkor::api {
namespace {

// "%g": six significant digits, so 300.0000001 reads as 300.
std::string format_g(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

codec::ModemConfig build_config(const ModemOptions& options, int tx_volume) {
  // Exact key equality: a map lookup would treat a NaN baud as equivalent to every key.
  const BaudPreset* preset = nullptr;
  for (const auto& [baud, p] : baud_presets()) {
    if (baud == options.baud) {
      preset = &p;
      break;
    }
  }
  if (preset == nullptr) {
    std::string keys;
    for (const auto& entry : baud_presets()) {
      if (!keys.empty()) keys += ", ";
      keys += format_g(entry.first);
    }
    throw ConfigError("baud " + format_g(options.baud) + " is not supported; use one of " + keys);
  }
  // The cast folds both bounds into one test: -1 becomes 4294967295 and fails just as 101 does.
  if (static_cast<unsigned>(tx_volume) > 100u) {
    throw ConfigError("tx_volume must be 0-100 (got " + std::to_string(tx_volume) + ")");
  }

  codec::ModemConfig::Options o;
  o.waveform = dsp::WaveformConfig(options.baud, 18000.0, 1500.0,
                                   options.tone_spacing_hz.value_or(preset->tone_spacing_hz),
                                   tx_volume / 100.0, options.num_tones);
  // value_or replaces only an absent option, so an explicit 0 is kept and does not fall back to
  // the preset.
  o.rs_data_bytes = options.rs_data_bytes.value_or(preset->rs_data_bytes);
  o.rs_parity_bytes = options.rs_parity_bytes.value_or(preset->rs_parity_bytes);
  o.sync_every_blocks = options.sync_every_blocks.value_or(preset->sync_every_blocks);
  o.block_repeats = options.block_repeats.value_or(preset->block_repeats);
  o.rs_crc_enabled = options.rs_crc_enabled;
  return codec::ModemConfig(o);
}

}  // namespace velkor::api

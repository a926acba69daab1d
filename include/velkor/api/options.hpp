#pragma once
// The user-level records of the library's entry points: modem options, where tx sends its
// audio and where rx takes it. Plain values; nothing is checked on assignment (api::tx and
// api::rx check them, in a fixed order, before opening anything).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velkor::api {

// An empty optional falls back to the baud preset.
struct ModemOptions {
  double baud = 300.0;               // symbols per second; must be a key of baud_presets() exactly
  int num_tones = 4;                 // 1 (on/off keying) or a power of two >= 2
  std::optional<int> rs_data_bytes;  // Reed-Solomon message bytes per block
  std::optional<int> rs_parity_bytes;     // Reed-Solomon parity bytes per block
  bool rs_crc_enabled = true;             // CRC-32 inside each block
  std::optional<int> block_repeats;       // copies of each block on air
  std::optional<int> sync_every_blocks;   // sync interval in blocks (sizes the rx window)
  std::optional<double> tone_spacing_hz;  // Hz between adjacent tones
};

// Live output is selected when use_audio_output is true or audio_output is non-empty.
// With neither a WAV path nor live output (nor tune), tx returns the samples in memory.
struct TxTarget {
  std::string wav;                // WAV output path; non-empty selects the file
  std::string audio_output;       // output device hint (empty = the default device)
  bool use_audio_output = false;  // live output even with an empty hint
  std::string ptt;                // rigctld endpoint "HOST:PORT"; empty = no push-to-talk
  bool tune = false;              // play the tone sweep instead of data
};

// Exactly one source must be given: samples non-null, wav non-empty, or live input
// (use_audio_input true or audio_input non-empty).
struct RxSource {
  // Borrowed: sample_count mono samples at 18000 samples/s, kept alive by the caller for the
  // call and read in place (the Python module hands over a NumPy array's own buffer).
  const float* samples = nullptr;
  std::size_t sample_count = 0;
  std::string wav;               // WAV input path
  std::string audio_input;       // input device hint (empty = default)
  bool use_audio_input = false;  // live input even with an empty hint
};

}  // namespace velkor::api

#pragma once
// The supported symbol rates and the signal parameters each one implies.
#include <map>

namespace velkor {

struct BaudPreset {
  double tone_spacing_hz;  // Hz between adjacent tones
  int rs_data_bytes;       // Reed-Solomon message bytes per block, 3-byte block header included
  int rs_parity_bytes;     // Reed-Solomon parity bytes per block
  int block_repeats;       // copies of each block on air
  int sync_every_blocks;   // sync interval; only sizes the streaming receiver's buffer
};

// Keyed by baud: 45, 300 and 1200. Built once, never changed.
const std::map<double, BaudPreset>& baud_presets();

}  // namespace velkor

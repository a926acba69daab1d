#pragma once
// The resolved modem configuration every stage of the signal chain reads. Immutable after
// construction; copies share one BlockCodec and may be read from several threads at once.
#include <cstddef>
#include <memory>

#include "velkor/dsp/waveform_config.hpp"
#include "velkor/interleaver/interleaver_config.hpp"
#include "velkor/rs/block_codec.hpp"

namespace velkor::codec {

struct ModemConfig {
  struct Options {
    dsp::WaveformConfig waveform{300.0, 18000.0, 1500.0, 300.0, 0.25, 4};
    interleaver::InterleaverConfig interleaver_config{8, 32};
    int rs_data_bytes = 16;       // Reed-Solomon message bytes per block, header included
    int rs_parity_bytes = 8;      // Reed-Solomon parity bytes per block
    bool rs_crc_enabled = true;   // CRC-32 trailer inside the Reed-Solomon message
    int sync_every_blocks = 4;    // >= 1; sizes the streaming receiver's buffer
    int block_repeats = 1;        // copies of each block on air
    double coarse_offset_range_hz = 500.0;  // +/- Hz of the blind search; <= 0 switches it off
    double fine_offset_range_hz = 20.0;     // +/- Hz of the per-preamble search; <= 0: off
    double fine_offset_step_hz = 1.0;       // step of the fine search, Hz
  };

  dsp::WaveformConfig waveform;
  interleaver::InterleaverConfig interleaver_config;
  int rs_data_bytes;
  int rs_parity_bytes;
  bool rs_crc_enabled;
  int sync_every_blocks;
  int block_repeats;
  double coarse_offset_range_hz;
  double fine_offset_range_hz;
  double fine_offset_step_hz;
  std::shared_ptr<rs::BlockCodec> block_codec;

  // Validates and builds the block codec; a size error of the codec becomes a ConfigError
  // with the same text.
  explicit ModemConfig(const Options& options);

  // Data symbols of one block copy, without the 32 preamble symbols.
  std::size_t block_symbol_length() const;
};

}  // namespace velkor::codec

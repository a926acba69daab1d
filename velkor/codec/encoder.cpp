#include "velkor/codec/encoder.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/gray.hpp"
#include "velkor/dsp/modulator.hpp"
#include "velkor/errors.hpp"
#include "velkor/fec/convolutional.hpp"
#include "velkor/interleaver/interleaver.hpp"
#include "velkor/rs/bits.hpp"

namespace velkor::codec {

namespace {

// Block header: payload length (1 byte), then the block index (2 bytes, high byte first).
constexpr int kHeaderBytes = 3;
// The block index is a 16-bit field of the header.
constexpr int kMaxBlockIndex = 65535;

// Everything one call of encode_stream shares between its blocks.
struct EncodeContext {
  const ModemConfig& config;
  const SampleSink& sink;
  std::size_t data_bytes;             // D: message bytes per block
  int repeats;                        // R: copies per block
  std::size_t phase_step;             // phase distance between the copies of a block
  const std::vector<int>& preamble;   // L preamble symbols
  std::vector<std::uint8_t> message;  // scratch: the D-byte block message
  std::vector<int> symbols;           // scratch: preamble + data symbols of one copy
};

// Sends the R copies of the block with index `index` whose payload is the n bytes at data.
void encode_block(EncodeContext& ctx, const std::uint8_t* data, std::size_t n, int index) {
  std::vector<std::uint8_t>& message = ctx.message;
  std::fill(message.begin(), message.end(), std::uint8_t{0});
  message[0] = static_cast<std::uint8_t>(n & 0xFF);
  message[1] = static_cast<std::uint8_t>((index >> 8) & 0xFF);
  message[2] = static_cast<std::uint8_t>(index & 0xFF);
  std::copy(data, data + n, message.begin() + kHeaderBytes);

  // The codeword and its convolutional code are the same for every copy; only the
  // interleaver phase differs.
  const std::vector<std::uint8_t> codeword = ctx.config.block_codec->encode(message);
  const std::vector<std::uint8_t> code_bits = fec::encode(bytes_to_bits_msb(codeword));
  const std::size_t bits_per_symbol =
      static_cast<std::size_t>(ctx.config.waveform.bits_per_symbol());
  const std::size_t phases = interleaver::cycle_size();

  for (int r = 0; r < ctx.repeats; ++r) {
    const std::size_t phase =
        (static_cast<std::size_t>(r) * ctx.phase_step + static_cast<std::size_t>(index)) % phases;
    const std::vector<std::uint8_t> interleaved =
        interleaver::interleave(code_bits, ctx.config.interleaver_config, phase);
    const std::vector<int> data_symbols = dsp::bits_to_symbols(
        pad_to_multiple(interleaved, bits_per_symbol), ctx.config.waveform.num_tones);
    // One modulator call per copy: the phase starts afresh at the first preamble symbol.
    ctx.symbols.assign(ctx.preamble.begin(), ctx.preamble.end());
    ctx.symbols.insert(ctx.symbols.end(), data_symbols.begin(), data_symbols.end());
    ctx.sink(dsp::modulate(ctx.symbols, ctx.config.waveform));
  }
}

}  // namespace

void encode_stream(const ByteSource& source, const ModemConfig& config, const SampleSink& sink) {
  const int data_bytes = config.block_codec->config.data_bytes;
  if (data_bytes < kHeaderBytes + 1) {
    throw ConfigError("rs_data_bytes must be >= " + std::to_string(kHeaderBytes + 1) +
                      " (header + 1 payload byte)");
  }
  if (data_bytes > 256) throw ConfigError("rs_data_bytes must be <= 256 (length header is 1 byte)");

  const std::size_t payload_bytes = static_cast<std::size_t>(data_bytes - kHeaderBytes);
  const int repeats = std::max(1, config.block_repeats);
  const std::size_t phase_step =
      std::max<std::size_t>(1, interleaver::cycle_size() / static_cast<std::size_t>(repeats));
  const std::vector<int>& preamble = preamble_for(config.waveform.num_tones);
  const std::vector<float> preamble_samples = dsp::modulate(preamble, config.waveform);

  EncodeContext ctx{config,
                    sink,
                    static_cast<std::size_t>(data_bytes),
                    repeats,
                    phase_step,
                    preamble,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(data_bytes)),
                    {}};

  int next_index = 0;
  auto send_block = [&](const std::uint8_t* data, std::size_t n) {
    if (next_index > kMaxBlockIndex) {
      throw EncodeError("stream too long: block_index exceeded " + std::to_string(kMaxBlockIndex));
    }
    encode_block(ctx, data, n, next_index);
    ++next_index;
  };

  // pending[head..] are the bytes not yet sent; at most one block's worth plus one chunk.
  std::vector<std::uint8_t> pending;
  std::size_t head = 0;
  std::vector<std::uint8_t> chunk;
  for (;;) {
    chunk.clear();
    if (!source(chunk)) break;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
    pending.insert(pending.end(), chunk.begin(), chunk.end());
    while (pending.size() - head >= payload_bytes) {
      send_block(pending.data() + head, payload_bytes);
      head += payload_bytes;
    }
  }
  const std::size_t rest = pending.size() - head;
  if (rest > 0 || next_index == 0) send_block(pending.data() + head, rest);

  sink(preamble_samples);
}

std::vector<float> encode(const std::vector<std::uint8_t>& bytes, const ModemConfig& config) {
  bool given = false;
  const ByteSource one_shot_source = [&](std::vector<std::uint8_t>& chunk) {
    if (given) return false;
    given = true;
    chunk = bytes;
    return true;
  };
  std::vector<float> samples;
  const SampleSink collect_samples = [&](const std::vector<float>& chunk) {
    samples.insert(samples.end(), chunk.begin(), chunk.end());
  };
  encode_stream(one_shot_source, config, collect_samples);
  return samples;
}

}  // namespace velkor::codec

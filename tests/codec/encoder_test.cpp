// The on-air block format and the streaming encoder: block message, copy phases, callback
// order, chunking, and the configuration and block-index failures.
#include "velkor/codec/encoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/block_symbols.hpp"
#include "support/preset_config.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/modulator.hpp"
#include "velkor/errors.hpp"

namespace velkor::codec {
namespace {

using test::preset_config;
using test::PresetOverrides;
using test::random_bytes;

// The samples of one block copy as the format defines them: the preamble and the block's
// data symbols under `phase`, modulated in one call.
std::vector<float> expected_copy(const ModemConfig& config, int index,
                                 const std::vector<std::uint8_t>& payload, std::size_t phase) {
  std::vector<int> symbols = preamble_for(config.waveform.num_tones);
  const std::vector<int> data = test::block_copy_symbols(config, index, payload, phase);
  symbols.insert(symbols.end(), data.begin(), data.end());
  return dsp::modulate(symbols, config.waveform);
}

std::vector<std::vector<float>> encode_chunks(const std::vector<std::uint8_t>& bytes,
                                              const ModemConfig& config, std::size_t chunk_size) {
  std::size_t pos = 0;
  std::vector<std::vector<float>> chunks;
  encode_stream(
      [&](std::vector<std::uint8_t>& chunk) {
        if (pos >= bytes.size()) return false;
        const std::size_t n = std::min(chunk_size, bytes.size() - pos);
        chunk.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        return true;
      },
      config, [&](const std::vector<float>& samples) { chunks.push_back(samples); });
  return chunks;
}

std::vector<float> lone_preamble(const ModemConfig& config) {
  return dsp::modulate(preamble_for(config.waveform.num_tones), config.waveform);
}

// Copy r of block i goes out under phase (r * max(1, 32 / R) + i) mod 32, every copy behind
// its own preamble; the stream ends with a lone preamble.
struct PhaseCase {
  int repeats;
  int blocks;
};

class CopyPhases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(CopyPhases, EveryCopyIsItsBlockUnderItsPhase) {
  const PhaseCase c = GetParam();
  const ModemConfig config = preset_config(1200.0, 4, PresetOverrides{c.repeats});
  const std::size_t payload_bytes = static_cast<std::size_t>(config.rs_data_bytes - 3);
  const std::vector<std::uint8_t> bytes =
      random_bytes(payload_bytes * static_cast<std::size_t>(c.blocks), 7);
  const auto chunks = encode_chunks(bytes, config, bytes.size());

  ASSERT_EQ(chunks.size(), static_cast<std::size_t>(c.blocks * c.repeats + 1));
  const std::size_t step = std::max(1, 32 / c.repeats);
  for (int i = 0; i < c.blocks; ++i) {
    const std::vector<std::uint8_t> payload(
        bytes.begin() + static_cast<std::ptrdiff_t>(i * payload_bytes),
        bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * payload_bytes));
    for (int r = 0; r < c.repeats; ++r) {
      const std::size_t phase =
          (static_cast<std::size_t>(r) * step + static_cast<std::size_t>(i)) % 32;
      EXPECT_EQ(chunks[static_cast<std::size_t>(i * c.repeats + r)],
                expected_copy(config, i, payload, phase))
          << "block " << i << " copy " << r;
    }
  }
  EXPECT_EQ(chunks.back(), lone_preamble(config));
}

// R = 1: phase i; R = 2: i and i + 16 (block 17 under 17 and 1); R = 3: step 10; R = 40:
// step 1, so phases repeat within a block.
INSTANTIATE_TEST_SUITE_P(Repeats, CopyPhases,
                         ::testing::Values(PhaseCase{1, 34}, PhaseCase{2, 18}, PhaseCase{3, 4},
                                           PhaseCase{40, 2}));

TEST(Encoder, CopySizesAndPreambleAtTheStartOfEveryCopy) {
  const ModemConfig config = preset_config(300.0, 4);  // D 16: P 13, R 2, S 256, sps 60
  ASSERT_EQ(config.block_symbol_length(), 256u);
  const auto chunks = encode_chunks(random_bytes(14, 1), config, 14);
  ASSERT_EQ(chunks.size(), 5u);  // blocks of 13 and 1 bytes, two copies each, then the preamble
  const std::vector<float> preamble = lone_preamble(config);
  ASSERT_EQ(preamble.size(), 32u * 60u);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].size(), 288u * 60u);
    EXPECT_TRUE(std::equal(preamble.begin(), preamble.end(), chunks[i].begin())) << "copy " << i;
  }
  EXPECT_EQ(chunks.back(), preamble);
}

// Block boundaries: payload lengths of the blocks for an input length.
struct BlockingCase {
  std::size_t bytes;
  std::vector<std::size_t> lengths;  // in units: 13 = P
};

class Blocking : public ::testing::TestWithParam<BlockingCase> {};

TEST_P(Blocking, BlocksCarryTheInputInOrder) {
  const BlockingCase c = GetParam();
  const ModemConfig config = preset_config(1200.0, 4, PresetOverrides{1});
  const std::vector<std::uint8_t> bytes = random_bytes(c.bytes, 3);
  const auto chunks = encode_chunks(bytes, config, 5);
  ASSERT_EQ(chunks.size(), c.lengths.size() + 1);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < c.lengths.size(); ++i) {
    const std::vector<std::uint8_t> payload(
        bytes.begin() + static_cast<std::ptrdiff_t>(pos),
        bytes.begin() + static_cast<std::ptrdiff_t>(pos + c.lengths[i]));
    EXPECT_EQ(chunks[i], expected_copy(config, static_cast<int>(i), payload, i % 32)) << i;
    pos += c.lengths[i];
  }
}

// Empty input gives one empty block; a positive multiple of P gives no empty block after it.
INSTANTIATE_TEST_SUITE_P(Lengths, Blocking,
                         ::testing::Values(BlockingCase{0, {0}}, BlockingCase{1, {1}},
                                           BlockingCase{12, {12}}, BlockingCase{13, {13}},
                                           BlockingCase{14, {13, 1}}, BlockingCase{26, {13, 13}},
                                           BlockingCase{40, {13, 13, 13, 1}}));

TEST(Encoder, ChunkSizeDoesNotChangeTheSamples) {
  const ModemConfig config = preset_config(1200.0, 8);
  const std::vector<std::uint8_t> bytes = random_bytes(300, 11);
  const std::vector<float> whole = encode(bytes, config);
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{13}, std::size_t{100}, bytes.size()}) {
    std::vector<float> joined;
    for (const auto& c : encode_chunks(bytes, config, chunk)) {
      joined.insert(joined.end(), c.begin(), c.end());
    }
    EXPECT_EQ(joined, whole) << "chunks of " << chunk;
  }
}

TEST(Encoder, SourceGetsTheSameEmptiedVectorAndIsPulledOnlyBelowOneBlock) {
  const ModemConfig config = preset_config(1200.0, 4, PresetOverrides{2});
  // Chunks of 5 bytes, 30 in all, then false with bytes that must not be sent.
  std::string events;
  const std::vector<std::uint8_t>* first_vector = nullptr;
  int pulls = 0;
  std::size_t pending = 0;
  encode_stream(
      [&](std::vector<std::uint8_t>& chunk) {
        EXPECT_TRUE(chunk.empty());
        if (first_vector == nullptr) first_vector = &chunk;
        EXPECT_EQ(&chunk, first_vector);
        EXPECT_LT(pending, 13u) << "pulled while a whole block was pending";
        events += 'S';
        chunk.assign(5, static_cast<std::uint8_t>(pulls));
        if (++pulls > 6) return false;
        pending += 5;
        return true;
      },
      config,
      [&](const std::vector<float>&) {
        events += 'K';
        if (events.size() >= 2 && events[events.size() - 2] != 'K') pending -= 13;
      });
  // Pending 5, 10, 15 -> a block (2 copies), 7, 12, 17 -> a block, then the end: a final
  // block of 4 bytes and the closing preamble.
  EXPECT_EQ(events, "SSSKKSSSKKSKKK");
}

TEST(Encoder, BytesReturnedWithFalseAreIgnored) {
  const ModemConfig config = preset_config(1200.0, 4);
  bool first = true;
  std::vector<std::vector<float>> chunks;
  encode_stream(
      [&](std::vector<std::uint8_t>& chunk) {
        chunk.assign(first ? 3 : 50, 0xAB);
        const bool more = first;
        first = false;
        return more;
      },
      config, [&](const std::vector<float>& s) { chunks.push_back(s); });
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], expected_copy(config, 0, std::vector<std::uint8_t>(3, 0xAB), 0));
}

TEST(Encoder, SyncIntervalChangesNothingOnAir) {
  const std::vector<std::uint8_t> bytes = random_bytes(40, 5);
  EXPECT_EQ(encode(bytes, preset_config(300.0, 2, PresetOverrides{-1, -1, -1, 1})),
            encode(bytes, preset_config(300.0, 2, PresetOverrides{-1, -1, -1, 9})));
}

TEST(Encoder, CallbackExceptionsPassThrough) {
  const ModemConfig config = preset_config(1200.0, 4);
  EXPECT_THROW(
      encode_stream([](std::vector<std::uint8_t>&) -> bool { throw std::logic_error("src"); },
                    config, [](const std::vector<float>&) {}),
      std::logic_error);
  int sink_calls = 0;
  EXPECT_THROW(encode_stream([](std::vector<std::uint8_t>&) { return false; }, config,
                             [&](const std::vector<float>&) {
                               ++sink_calls;
                               throw std::out_of_range("sink");
                             }),
               std::out_of_range);
  EXPECT_EQ(sink_calls, 1);
}

TEST(Encoder, TooSmallBlockFailsBeforeTheSourceIsCalled) {
  const ModemConfig config = preset_config(300.0, 4, PresetOverrides{-1, 3});
  bool pulled = false;
  try {
    encode_stream(
        [&](std::vector<std::uint8_t>&) {
          pulled = true;
          return false;
        },
        config, [](const std::vector<float>&) {});
    FAIL() << "no ConfigError";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "rs_data_bytes must be >= 4 (header + 1 payload byte)");
  }
  EXPECT_FALSE(pulled);
  EXPECT_THROW(encode({}, config), ConfigError);
}

// The 16-bit block index: 65536 full blocks are accepted, one more byte fails. The source
// hands out zeros by count and the sink only counts, so nothing grows with the stream.
class BlockIndexLimit : public ::testing::TestWithParam<bool> {};

TEST_P(BlockIndexLimit, Blocks0To65535AreSentAndNoMore) {
  const bool one_more_byte = GetParam();
  // The cheapest valid stream: 4-byte blocks (1 payload byte), no parity and no CRC, one
  // copy each, 16 tones at 8 samples per symbol: 96 symbols a copy.
  codec::ModemConfig::Options o;
  o.waveform = dsp::WaveformConfig(2250.0, 18000.0, 1500.0, 200.0, 1.0, 16);
  o.rs_data_bytes = 4;
  o.rs_parity_bytes = 0;
  o.rs_crc_enabled = false;
  o.block_repeats = 1;
  const ModemConfig config(o);
  const std::size_t copy_samples = (32 + config.block_symbol_length()) * 8;

  const std::size_t total = 65536u + (one_more_byte ? 1u : 0u);
  std::size_t given = 0;
  std::size_t copies = 0;
  std::size_t preambles = 0;
  auto source = [&](std::vector<std::uint8_t>& chunk) {
    if (given == total) return false;
    const std::size_t n = std::min<std::size_t>(4096, total - given);
    chunk.assign(n, 0);
    given += n;
    return true;
  };
  auto sink = [&](const std::vector<float>& samples) {
    if (samples.size() == copy_samples) {
      ++copies;
    } else {
      ++preambles;
    }
  };
  if (one_more_byte) {
    try {
      encode_stream(source, config, sink);
      FAIL() << "no EncodeError";
    } catch (const EncodeError& e) {
      EXPECT_STREQ(e.what(), "stream too long: block_index exceeded 65535");
    }
  } else {
    encode_stream(source, config, sink);
  }
  EXPECT_EQ(copies, 65536u);
  EXPECT_EQ(preambles, one_more_byte ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Exact, BlockIndexLimit, ::testing::Values(false, true));

}  // namespace
}  // namespace velkor::codec

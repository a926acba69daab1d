#include "velkor/rs/block_codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/random_bytes.hpp"
#include "tests/support/allocation_counter.hpp"
#include "velkor/rs/crc32.hpp"

namespace velkor::rs {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::random_bytes;

TEST(BlockCodecTest, ConstructorAndEncodeErrors) {
  struct Case {
    BlockConfig config;
    int payload;  // bytes to encode, or -1 to construct only
    std::string what;
  };
  const Case cases[] = {
      {{250, 2, true},
       -1,
       "block_size 256 exceeds the 255-byte RS codeword limit; lower rs_data_bytes or "
       "rs_parity_bytes"},
      {{252, 0, true},
       -1,
       "block_size 256 exceeds the 255-byte RS codeword limit; lower rs_data_bytes or "
       "rs_parity_bytes"},
      {{200, 100, false},
       -1,
       "block_size 300 exceeds the 255-byte RS codeword limit; lower rs_data_bytes or "
       "rs_parity_bytes"},
      // The parity count is checked first, even when the block is also too large.
      {{16, 300, false}, -1, "parity_bytes must be 0..254"},
      {{300, 255, true}, -1, "parity_bytes must be 0..254"},
      {{16, -1, true}, -1, "parity_bytes must be 0..254"},
      {{16, 8, true}, 15, "payload must be exactly 16 bytes, got 15"},
      {{16, 8, true}, 17, "payload must be exactly 16 bytes, got 17"},
      {{16, 8, false}, 0, "payload must be exactly 16 bytes, got 0"},
      // A negative payload size can never be carried.
      {{-1, 8, true}, -1, "data_bytes must be >= 0"},
  };
  for (const Case& c : cases) {
    try {
      const BlockCodec codec(c.config);
      if (c.payload >= 0) codec.encode(Bytes(static_cast<std::size_t>(c.payload), 0));
      ADD_FAILURE() << "no exception, expected \"" << c.what << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

TEST(BlockCodecTest, LimitSizesAreAccepted) {
  const BlockConfig ok[] = {{251, 0, true}, {255, 0, false}, {1, 254, false}, {0, 251, true}};
  std::mt19937 rng(5);
  for (const BlockConfig& c : ok) {
    const BlockCodec codec(c);
    EXPECT_EQ(codec.config.data_bytes, c.data_bytes);
    const Bytes payload = random_bytes(rng, static_cast<std::size_t>(c.data_bytes));
    const Bytes cw = codec.encode(payload);
    EXPECT_EQ(cw.size(),
              static_cast<std::size_t>(c.data_bytes + c.parity_bytes + (c.crc_enabled ? 4 : 0)));
    const auto d = codec.decode(cw);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->payload, payload);
    EXPECT_EQ(d->corrected, 0);
  }
}

TEST(BlockCodecTest, DefaultBlockLayout) {
  const BlockCodec codec({16, 8, true});
  std::mt19937 rng(11);
  const Bytes payload = random_bytes(rng, 16);
  const Bytes cw = codec.encode(payload);
  ASSERT_EQ(cw.size(), 28u);
  EXPECT_EQ(Bytes(cw.begin(), cw.begin() + 16), payload);
  const std::uint32_t crc = crc32(payload);
  EXPECT_EQ(Bytes(cw.begin() + 16, cw.begin() + 20),
            (Bytes{static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                   static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}));
  EXPECT_EQ(cw, ReedSolomonCodec(8).encode(Bytes(cw.begin(), cw.begin() + 20)));

  const BlockCodec plain({16, 8, false});
  const Bytes cw_plain = plain.encode(payload);
  ASSERT_EQ(cw_plain.size(), 24u);
  EXPECT_EQ(cw_plain, ReedSolomonCodec(8).encode(payload));
}

// Damage of up to parity / 2 bytes anywhere (payload, CRC or parity) is repaired, with and
// without the CRC.
TEST(BlockCodecTest, CorrectsDamageWithAndWithoutCrc) {
  std::mt19937 rng(17);
  for (bool crc : {true, false}) {
    const BlockCodec codec({16, 8, crc});
    const std::size_t n = crc ? 28 : 24;
    for (int trial = 0; trial < 500; ++trial) {
      const Bytes payload = random_bytes(rng, 16);
      Bytes cw = codec.encode(payload);
      const int errors = trial % 5;
      std::vector<std::size_t> pos(n);
      for (std::size_t i = 0; i < n; ++i) pos[i] = i;
      std::shuffle(pos.begin(), pos.end(), rng);
      for (int e = 0; e < errors; ++e) cw[pos[static_cast<std::size_t>(e)]] ^= 1 + rng() % 255;
      const auto d = codec.decode(cw);
      ASSERT_TRUE(d) << errors << " errors, crc " << crc;
      EXPECT_EQ(d->payload, payload);
      EXPECT_EQ(d->corrected, errors);
    }
  }
}

// A payload changed after the fact, with its parity recomputed, is a clean Reed-Solomon
// codeword: only the CRC can tell.
TEST(BlockCodecTest, CrcRefusesAConsistentlyReencodedForgery) {
  const Bytes payload(16, 0x42);
  for (bool crc : {true, false}) {
    const BlockCodec codec({16, 8, crc});
    const Bytes original = codec.encode(payload);
    Bytes message(original.begin(), original.end() - 8);
    message[3] ^= 0x10;
    const Bytes forged = codec.codec.encode(message);
    const auto rs = codec.codec.decode(forged);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->corrected, 0);
    const auto d = codec.decode(forged);
    if (crc) {
      EXPECT_FALSE(d);
    } else {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->payload, message);
    }
  }
}

TEST(BlockCodecTest, RefusesWhatTheCodeCannotRepair) {
  const BlockCodec codec({16, 8, true});
  EXPECT_FALSE(codec.decode({}));
  EXPECT_FALSE(codec.decode(Bytes(8, 0)));
  EXPECT_FALSE(codec.decode(Bytes(300, 0)));
  // A valid codeword of another length whose message is too short to hold a CRC.
  EXPECT_FALSE(codec.decode(codec.codec.encode({1, 2, 3})));
  // An empty payload behind its CRC (0 for no bytes) is a valid block of another length.
  const auto empty = codec.decode(codec.codec.encode({0, 0, 0, 0}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());
}

// Beyond the design limit the Reed-Solomon decoder can land on a wrong codeword; with the CRC
// on, a wrong payload must never come out.
TEST(BlockCodecTest, CrcNeverLetsAWrongPayloadThrough) {
  const BlockCodec codec({16, 8, true});
  std::mt19937 rng(23);
  for (int trial = 0; trial < 20000; ++trial) {
    const Bytes payload = random_bytes(rng, 16);
    Bytes cw = codec.encode(payload);
    const int errors = 5 + trial % 8;
    std::vector<std::size_t> pos(cw.size());
    for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = i;
    std::shuffle(pos.begin(), pos.end(), rng);
    for (int e = 0; e < errors; ++e) cw[pos[static_cast<std::size_t>(e)]] ^= 1 + rng() % 255;
    const auto d = codec.decode(cw);
    if (d) {
      ASSERT_EQ(d->payload, payload) << errors << " errors";
    }
  }
}

// The receiver decodes many candidates per block slot: the decoder works in fixed buffers and
// allocates nothing but the payload it returns.
TEST(BlockCodecTest, DecodeAllocatesOnlyItsResult) {
  const BlockCodec codec({16, 8, true});
  std::mt19937 rng(29);
  const Bytes cw = codec.encode(random_bytes(rng, 16));
  struct Case {
    int errors;
    bool accepted;
  };
  const Case cases[] = {{0, true}, {1, true}, {4, true}, {8, false}};
  for (const Case& c : cases) {
    Bytes r = cw;
    for (int e = 0; e < c.errors; ++e) r[static_cast<std::size_t>(3 * e)] ^= 0x33;
    const std::size_t before = velkor::test::allocations();
    const bool ok = codec.decode(r).has_value();
    const std::size_t allocated = velkor::test::allocations() - before;
    EXPECT_EQ(ok, c.accepted) << c.errors << " errors";
    EXPECT_EQ(allocated, c.accepted ? 1u : 0u) << c.errors << " errors";
  }
}

}  // namespace
}  // namespace velkor::rs

/*
 * Checks the conversions between bytes and bit vectors, which hold one bit per element, and the
 * helpers that round a size or a buffer up to a multiple. Fixed examples pin the bit order, the
 * zero padding and the refusal of partial bytes. A round trip over random buffers then ties the
 * two conversions together.
 */
#include "velkor/rs/bits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BitsTest, BytesToBitsIsMostSignificantBitFirst) {
  EXPECT_EQ(bytes_to_bits_msb({0xA5}), (Bytes{1, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(bytes_to_bits_msb({0x80, 0x01}),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(bytes_to_bits_msb({}).empty());
}

TEST(BitsTest, BitsToBytesReadsOnlyTheLowestBit) {
  EXPECT_EQ(bits_to_bytes_msb({1, 0, 1, 0, 0, 1, 0, 1}), (Bytes{0xA5}));
  // 2 counts as 0, 3 (and 0xFF) as 1.
  EXPECT_EQ(bits_to_bytes_msb({3, 2, 3, 2, 2, 3, 2, 0xFF}), (Bytes{0xA5}));
  EXPECT_TRUE(bits_to_bytes_msb({}).empty());
}

TEST(BitsTest, BitsToBytesRejectsPartialBytes) {
  // These sizes lie next to the multiples 0, 8 and 16.
  for (std::size_t size : {1u, 7u, 9u, 15u}) {
    try {
      bits_to_bytes_msb(Bytes(size, 1));
      ADD_FAILURE() << "no exception for " << size << " bits";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "bit length " + std::to_string(size) + " not a multiple of 8");
    }
  }
}

TEST(BitsTest, RoundTripOnRandomBytes) {
  std::mt19937 rng(1234);
  // The sizes run 0, 7, 14 up to 294, so the empty buffer and odd lengths are included.
  for (std::size_t size = 0; size < 300; size += 7) {
    Bytes x(size);
    for (auto& b : x) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(bits_to_bytes_msb(bytes_to_bits_msb(x)), x) << "size " << size;
  }
}

TEST(BitsTest, PadToMultiple) {
  struct Case {
    Bytes in;
    std::size_t multiple;
    Bytes out;
  };
  // Five bytes to a multiple of 4 gain three zeros, to a multiple of 5 none. A multiple of 0
  // leaves the input as it is instead of dividing by zero.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 4, {1, 2, 3, 4, 5, 0, 0, 0}},
      {{1, 2, 3, 4, 5}, 5, {1, 2, 3, 4, 5}},
      {{1, 2, 3, 4, 5}, 0, {1, 2, 3, 4, 5}},
      {{1, 2, 3, 4, 5}, 1, {1, 2, 3, 4, 5}},
      {{9}, 3, {9, 0, 0}},
      {{}, 0, {}},
      {{}, 4, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pad_to_multiple(c.in, c.multiple), c.out)
        << "size " << c.in.size() << ", multiple " << c.multiple;
  }
}

TEST(BitsTest, RoundUpMultiple) {
  struct Case {
    std::size_t value, multiple, expected;
  };
  // 460 is more than one 256 but less than two, so it becomes 512. A multiple of 0 returns the
  // value unchanged.
  const Case cases[] = {
      {0, 8, 0}, {460, 256, 512}, {7, 0, 7}, {8, 8, 8}, {9, 8, 16}, {1, 1, 1}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_up_multiple(c.value, c.multiple), c.expected)
        << c.value << " to a multiple of " << c.multiple;
  }
}

}  // namespace
}  // namespace velkor

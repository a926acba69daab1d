// Bytes -> samples -> bytes in memory for every preset baud with every tone count the
// Nyquist limit allows, and payloads around the block size: empty, 1, P - 1, P, P + 1 and
// a long random stream (many blocks, so the interleaver phases wrap around).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/block_symbols.hpp"
#include "support/preset_config.hpp"
#include "velkor/codec/decoder.hpp"
#include "velkor/codec/encoder.hpp"

namespace velkor::codec {
namespace {

enum class Size { kEmpty, kOne, kBlockLess1, kBlock, kBlockPlus1, kLong };

struct RoundTripCase {
  double baud;
  int tones;
  Size size;
};

std::size_t payload_size(Size size, std::size_t p, double baud, int tones) {
  switch (size) {
    case Size::kEmpty:
      return 0;
    case Size::kOne:
      return 1;
    case Size::kBlockLess1:
      return p - 1;
    case Size::kBlock:
      return p;
    case Size::kBlockPlus1:
      return p + 1;
    case Size::kLong:
      break;
  }
  // Several thousand bytes where the air time allows it; at 45 baud a block takes 4 copies
  // of 3.6 to 12 s, so the long case there is 40 blocks (past one cycle of 32 phases).
  if (baud == 45.0) return 40 * p - 5;
  return tones <= 2 && baud == 300.0 ? 2000 : 4000;
}

std::vector<RoundTripCase> all_cases() {
  std::vector<RoundTripCase> cases;
  for (const double baud : {45.0, 300.0, 1200.0}) {
    for (const int tones : test::allowed_tone_counts(baud)) {
      for (const Size size : {Size::kEmpty, Size::kOne, Size::kBlockLess1, Size::kBlock,
                              Size::kBlockPlus1, Size::kLong}) {
        cases.push_back({baud, tones, size});
      }
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
  static const char* const kSizes[] = {"Empty", "One", "BlockLess1", "Block", "BlockPlus1", "Long"};
  return std::to_string(static_cast<int>(info.param.baud)) + "baud_" +
         std::to_string(info.param.tones) + "tones_" + kSizes[static_cast<int>(info.param.size)];
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, BatchDecodeGivesTheBytesBack) {
  const RoundTripCase c = GetParam();
  const ModemConfig config = test::preset_config(c.baud, c.tones);
  const std::size_t p = static_cast<std::size_t>(config.rs_data_bytes - 3);
  const std::vector<std::uint8_t> bytes =
      test::random_bytes(payload_size(c.size, p, c.baud, c.tones), 100 + c.tones);
  const std::vector<float> samples = encode(bytes, config);
  EXPECT_EQ(decode(samples, config, false, nullptr).payload, bytes);
}

INSTANTIATE_TEST_SUITE_P(Presets, RoundTrip, ::testing::ValuesIn(all_cases()), case_name);

TEST(RoundTripTones, NyquistAllowsEveryCountBut16At1200Baud) {
  EXPECT_EQ(test::allowed_tone_counts(45.0), (std::vector<int>{1, 2, 4, 8, 16}));
  EXPECT_EQ(test::allowed_tone_counts(300.0), (std::vector<int>{1, 2, 4, 8, 16}));
  EXPECT_EQ(test::allowed_tone_counts(1200.0), (std::vector<int>{1, 2, 4, 8}));
}

}  // namespace
}  // namespace velkor::codec

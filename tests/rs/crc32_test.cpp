/*
 * Compares both overloads of velkor::crc32, vector and pointer with length, against the standard
 * check value and against zlib on random buffers.
 */
#include "velkor/rs/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velkor {
namespace {

std::uint32_t zlib_crc(const std::vector<std::uint8_t>& v) {
  // The leading :: selects zlib's function, since a plain crc32 here would find the one in velkor.
  // The inner call with Z_NULL returns zlib's starting value.
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), v.data(), static_cast<uInt>(v.size())));
}

TEST(Crc32Test, CheckValue) {
  const std::string digits = "123456789";
  const std::vector<std::uint8_t> v(digits.begin(), digits.end());
  EXPECT_EQ(velkor::crc32(v), 0xCBF43926u);
  EXPECT_EQ(velkor::crc32(v.data(), v.size()), 0xCBF43926u);
}

TEST(Crc32Test, EmptyInputIsZeroAndReadsNothing) {
  EXPECT_EQ(velkor::crc32(std::vector<std::uint8_t>{}), 0u);
  // With length 0 the null pointer must not be dereferenced.
  EXPECT_EQ(velkor::crc32(nullptr, 0), 0u);
}

TEST(Crc32Test, AgreesWithZlibOnRandomData) {
  std::mt19937 rng(20261231);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= 64; ++n) sizes.push_back(n);
  // 255, 256 and 65537 (2^16 + 1) lie at or next to powers of two.
  for (std::size_t n : {255u, 256u, 1000u, 4096u, 65537u}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    for (int rep = 0; rep < 4; ++rep) {
      std::vector<std::uint8_t> v(n);
      for (auto& b : v) b = static_cast<std::uint8_t>(rng());
      const std::uint32_t want = zlib_crc(v);
      ASSERT_EQ(velkor::crc32(v), want) << "size " << n;
      ASSERT_EQ(velkor::crc32(v.data(), v.size()), want) << "size " << n;
    }
  }
}

}  // namespace
}  // namespace velkor

/*
 * Checks the table-based arithmetic of GF(256) against a bitwise product that uses no tables.
 * Single table entries come first, then all pairs of operands, then polynomials, whose
 * coefficients are stored with the highest degree first.
 */
#include "velkor/rs/gf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velkor::rs::gf {
namespace {

using Poly = std::vector<std::uint8_t>;

// Shift-and-add product modulo 0x11d, independent of the tables.
std::uint8_t slow_mul(unsigned a, unsigned b) {
  // slow_mul(3, 3): r becomes 3, a doubles to 6, then r becomes 3 ^ 6 = 5.
  unsigned r = 0;
  while (b != 0) {
    if (b & 1u) r ^= a;
    b >>= 1;
    a <<= 1;
    if (a & 0x100u) a ^= 0x11du;
  }
  return static_cast<std::uint8_t>(r);
}

TEST(GfTest, TableValues) {
  const Tables& t = tables();
  EXPECT_EQ(t.exp[0], 1);
  EXPECT_EQ(t.exp[1], 2);
  EXPECT_EQ(t.exp[8], 0x1d);
  // The powers of 2 repeat after 255 steps, so entry 511 equals entry 1.
  EXPECT_EQ(t.exp[255], 1);
  EXPECT_EQ(t.exp[511], 2);
  EXPECT_EQ(t.log[1], 0);
  EXPECT_EQ(t.log[2], 1);
  // Zero has no logarithm; its entry equals log[1], so the table alone cannot tell 0 from 1.
  EXPECT_EQ(t.log[0], 0);
  EXPECT_EQ(mul(0x80, 2), 0x1d);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(t.exp[i], t.exp[i % 255]) << i;
  for (int a = 1; a < 256; ++a) EXPECT_EQ(t.exp[t.log[a]], a) << a;
  EXPECT_EQ(&t, &tables());
}

TEST(GfTest, ArithmeticAgreesWithShiftAndAdd) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto ua = static_cast<std::uint8_t>(a), ub = static_cast<std::uint8_t>(b);
      ASSERT_EQ(mul(ua, ub), slow_mul(a, b)) << a << " * " << b;
      if (b != 0) {
        // Multiplying the quotient back by b must restore a, which checks division without a
        // second divider.
        ASSERT_EQ(slow_mul(quotient(ua, ub), b), a) << a << " / " << b;
      }
    }
    if (a != 0) {
      ASSERT_EQ(slow_mul(inverse(static_cast<std::uint8_t>(a)), a), 1) << a;
    }
  }
  std::uint8_t power = 1;
  // 600 steps pass the period of 255 twice, in both directions.
  for (int k = 0; k < 600; ++k) {
    EXPECT_EQ(alpha_pow(k), power) << k;
    EXPECT_EQ(alpha_pow(-k), inverse(power)) << -k;
    power = slow_mul(power, 2);
  }
}

TEST(GfTest, Polynomials) {
  // The shorter operand is aligned at the constant term: 1 + 2x is {2, 1}.
  EXPECT_EQ(poly_add({1}, {2, 0}), (Poly{2, 1}));
  EXPECT_EQ(poly_add({}, {5}), (Poly{5}));
  EXPECT_EQ(poly_add({}, {}), Poly{});
  EXPECT_EQ(poly_scale({1, 2, 0x80}, 2), (Poly{2, 4, 0x1d}));
  // Scaling by 0 keeps the length; the zeros are not trimmed.
  EXPECT_EQ(poly_scale({1, 2, 3}, 0), (Poly{0, 0, 0}));
  EXPECT_EQ(poly_mul({}, {1, 2}), Poly{});
  EXPECT_EQ(poly_mul({1, 2}, {}), Poly{});
  // (x + 1)(x + 2) = x^2 + 3x + 2
  EXPECT_EQ(poly_mul({1, 1}, {1, 2}), (Poly{1, 3, 2}));
  EXPECT_EQ(poly_mul({0, 1}, {1, 2}), (Poly{0, 1, 2}));
  EXPECT_EQ(poly_eval({7, 9}, 0), 9);
  EXPECT_EQ(poly_eval({}, 5), 0);
  // x^2 + 3x + 2 vanishes at its roots 1 and 2.
  EXPECT_EQ(poly_eval({1, 3, 2}, 1), 0);
  EXPECT_EQ(poly_eval({1, 3, 2}, 2), 0);
  // 3 * 3 is 5 in this field, so the first two terms cancel and 2 remains.
  EXPECT_EQ(poly_eval({1, 3, 2}, 3), slow_mul(3, 3) ^ slow_mul(3, 3) ^ 2);
}

}  // namespace
}  // namespace velkor::rs::gf

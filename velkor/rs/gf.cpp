/*
 * Arithmetic in GF(256) for the Reed-Solomon code: addition is XOR, and products go through power
 * and logarithm tables built once on first use. Polynomials are byte vectors with the highest
 * power first.
 */
#include "velkor/rs/gf.hpp"

#include <algorithm>
#include <cstddef>

namespace velkor::rs::gf {

Tables::Tables() {
  exp.fill(0);
  // log[0] keeps this 0, the same as log[1], so a zero factor must be tested before any lookup.
  log.fill(0);
  unsigned x = 1;
  for (unsigned i = 0; i < 255; ++i) {
    exp[i] = static_cast<std::uint8_t>(x);
    log[x] = static_cast<std::uint8_t>(i);
    x <<= 1;
    // Reduces back to 8 bits: 0x80 doubles to 0x100 and becomes 0x1d.
    if (x & 0x100) x ^= 0x11d;
  }
  // Repeating the cycle of 255 lets the sum of two logs, at most 508, index exp without a modulo.
  for (std::size_t i = 255; i < exp.size(); ++i) exp[i] = exp[i - 255];
}

const Tables& tables() {
  static const Tables t;
  return t;
}

std::vector<std::uint8_t> poly_scale(const std::vector<std::uint8_t>& p, std::uint8_t x) {
  std::vector<std::uint8_t> out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = mul(p[i], x);
  return out;
}

std::vector<std::uint8_t> poly_add(const std::vector<std::uint8_t>& p,
                                   const std::vector<std::uint8_t>& q) {
  std::vector<std::uint8_t> out(std::max(p.size(), q.size()), 0);
  const std::size_t n = out.size();
  // Aligns both at the constant term, so the shorter one gains leading zeros.
  for (std::size_t i = 0; i < p.size(); ++i) out[n - p.size() + i] ^= p[i];
  for (std::size_t i = 0; i < q.size(); ++i) out[n - q.size() + i] ^= q[i];
  return out;
}

std::vector<std::uint8_t> poly_mul(const std::vector<std::uint8_t>& p,
                                   const std::vector<std::uint8_t>& q) {
  if (p.empty() || q.empty()) return {};
  std::vector<std::uint8_t> out(p.size() + q.size() - 1, 0);
  for (std::size_t j = 0; j < p.size(); ++j) {
    if (p[j] == 0) continue;
    for (std::size_t i = 0; i < q.size(); ++i) out[i + j] ^= mul(p[j], q[i]);
  }
  return out;
}

std::uint8_t poly_eval(const std::vector<std::uint8_t>& p, std::uint8_t x) {
  if (p.empty()) return 0;
  std::uint8_t y = p[0];
  // Horner's rule: {a, b, c} gives (a * x + b) * x + c.
  for (std::size_t i = 1; i < p.size(); ++i) y = static_cast<std::uint8_t>(mul(y, x) ^ p[i]);
  return y;
}

}  // namespace velkor::rs::gf

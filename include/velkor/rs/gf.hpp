#pragma once
// Arithmetic in GF(256) built on the primitive polynomial 0x11d (x^8 + x^4 + x^3 + x^2 + 1)
// with primitive element alpha = 2, and polynomials over that field.
//
// Polynomials are byte vectors of coefficients, highest power first (the last element is the
// constant term); the empty vector is the zero polynomial.
//
// Threads: every function may be called from any thread. The tables are built once, under the
// thread-safe initialisation of a function-local static, and are read-only afterwards.
#include <array>
#include <cstdint>
#include <vector>

namespace velkor::rs::gf {

struct Tables {
  // Fills both tables: exp[i] = alpha^(i mod 255) for i in 0..511, log[alpha^i] = i.
  Tables();

  // Doubled so that exp[log a + log b] (at most 508) needs no reduction mod 255.
  std::array<std::uint8_t, 512> exp;
  // log[0] = 0 is a placeholder and never used for a product.
  std::array<std::uint8_t, 256> log;
};

// The process-wide tables, built on the first call.
const Tables& tables();

// a * b.
inline std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = tables();
  return t.exp[t.log[a] + t.log[b]];
}

// 1 / a for non-zero a: alpha^(255 - log a).
inline std::uint8_t inverse(std::uint8_t a) {
  const Tables& t = tables();
  return t.exp[t.log[a] ^ 255];
}

// a / b for non-zero b.
inline std::uint8_t quotient(std::uint8_t a, std::uint8_t b) {
  if (a == 0) return 0;
  const Tables& t = tables();
  return t.exp[(t.log[a] + 255 - t.log[b]) % 255];
}

// alpha^k for any k (negative k included).
inline std::uint8_t alpha_pow(int k) {
  int e = k % 255;
  if (e < 0) e += 255;
  return tables().exp[e];
}

// Every coefficient of p times x (same length).
std::vector<std::uint8_t> poly_scale(const std::vector<std::uint8_t>& p, std::uint8_t x);
// p + q, aligned at their constant terms; length max(len p, len q).
std::vector<std::uint8_t> poly_add(const std::vector<std::uint8_t>& p,
                                   const std::vector<std::uint8_t>& q);
// p * q; empty when either is empty, else len p + len q - 1 coefficients.
std::vector<std::uint8_t> poly_mul(const std::vector<std::uint8_t>& p,
                                   const std::vector<std::uint8_t>& q);
// p(x) by Horner's rule from the highest coefficient; the empty polynomial gives 0.
std::uint8_t poly_eval(const std::vector<std::uint8_t>& p, std::uint8_t x);

}  // namespace velkor::rs::gf

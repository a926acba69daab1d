#include "velkor/rs/reed_solomon.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "velkor/rs/gf.hpp"

namespace velkor::rs {

namespace {

// Longest codeword of the code over GF(256); the working buffers of the decoder are fixed
// arrays of this size (plus one), so decoding allocates nothing but its result.
constexpr std::size_t kMaxCodeword = 255;

// y * alpha^i through the tables: log y + i stays below 512 for i <= 254.
inline std::uint8_t mul_alpha(const gf::Tables& t, std::uint8_t y, unsigned i) {
  return y == 0 ? 0 : t.exp[t.log[y] + i];
}

inline std::uint8_t mul(const gf::Tables& t, std::uint8_t a, std::uint8_t b) {
  return (a == 0 || b == 0) ? 0 : t.exp[t.log[a] + t.log[b]];
}

// Syndromes s[i] = r(alpha^i) for i = 0..nsym-1 (the code's roots start at alpha^0), byte p
// of the n received bytes being the coefficient of x^(n-1-p). Evaluated term by term in the
// log domain, S_i = sum_p alpha^(log r[p] + i (n-1-p)), which is the same sum as Horner's
// rule but needs one log lookup per byte and one exp lookup per term, with no chain of
// dependent products. Returns whether they are all zero, i.e. whether r is a codeword.
bool compute_syndromes(const gf::Tables& t, const std::uint8_t* r, std::size_t n, int nsym,
                       std::uint8_t* s) {
  for (int i = 0; i < nsym; ++i) s[i] = 0;
  for (std::size_t p = 0; p < n; ++p) {
    if (r[p] == 0) continue;
    const unsigned step = static_cast<unsigned>(n - 1 - p);  // 0..254
    unsigned e = t.log[r[p]];
    for (int i = 0; i < nsym; ++i) {
      s[i] ^= t.exp[e];
      e += step;
      if (e >= 255) e -= 255;
    }
  }
  std::uint8_t any = 0;
  for (int i = 0; i < nsym; ++i) any |= s[i];
  return any == 0;
}

}  // namespace

ReedSolomonCodec::ReedSolomonCodec(int parity_bytes) : nsym(parity_bytes) {
  if (parity_bytes < 0 || parity_bytes > 254) {
    throw std::invalid_argument("parity_bytes must be 0..254");
  }
  // g(x) = prod_{i=0}^{nsym-1} (x + alpha^i): first consecutive root alpha^0.
  generator_poly = {1};
  for (int i = 0; i < nsym; ++i)
    generator_poly = gf::poly_mul(generator_poly, {1, gf::alpha_pow(i)});
}

std::vector<std::uint8_t> ReedSolomonCodec::encode(const std::vector<std::uint8_t>& message) const {
  const std::size_t k = message.size();
  const std::size_t p = static_cast<std::size_t>(nsym);
  if (k + p >= 256) {
    throw std::invalid_argument("RS codeword would exceed 255 bytes (message " + std::to_string(k) +
                                " + parity " + std::to_string(p) + ")");
  }
  const gf::Tables& t = gf::tables();
  // Synthetic division of message * x^nsym by the monic generator; what is left in the last
  // nsym places is the remainder, i.e. the parity.
  std::vector<std::uint8_t> out(k + p, 0);
  std::copy(message.begin(), message.end(), out.begin());
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint8_t c = out[i];
    if (c == 0) continue;
    for (std::size_t j = 1; j <= p; ++j) out[i + j] ^= mul(t, generator_poly[j], c);
  }
  std::copy(message.begin(), message.end(), out.begin());
  return out;
}

std::optional<DecodedBlock> ReedSolomonCodec::decode(
    const std::vector<std::uint8_t>& received) const {
  const std::size_t n = received.size();
  if (n > kMaxCodeword || static_cast<std::size_t>(nsym) >= n) return std::nullopt;
  const gf::Tables& t = gf::tables();
  const std::uint8_t* r = received.data();
  const std::size_t k = n - static_cast<std::size_t>(nsym);

  // syn[0] = 0 and syn[i + 1] = r(alpha^i): the syndrome polynomial S(x) = sum S_i x^i
  // whose coefficient of x^i sits at index i.
  std::uint8_t syn[kMaxCodeword + 1];
  syn[0] = 0;
  if (compute_syndromes(t, r, n, nsym, syn + 1)) {
    return DecodedBlock{std::vector<std::uint8_t>(r, r + k), 0};
  }
  const std::uint8_t* s = syn + 1;

  // Berlekamp-Massey: the shortest LFSR sigma(x) = 1 + sigma_1 x + ... that generates the
  // syndromes. Both polynomials are held lowest power first (index j = coefficient of x^j),
  // with their list lengths kept as they grow (high zero coefficients are not trimmed here).
  std::uint8_t sigma[kMaxCodeword + 1] = {1};
  std::uint8_t prev[kMaxCodeword + 1] = {1};
  std::uint8_t scratch[kMaxCodeword + 1];
  std::size_t sigma_len = 1;
  std::size_t prev_len = 1;
  for (int kk = 0; kk < nsym; ++kk) {
    std::uint8_t d = s[kk];
    for (std::size_t j = 1; j < sigma_len; ++j) d ^= mul(t, sigma[j], s[kk - static_cast<int>(j)]);
    // prev * x
    std::memmove(prev + 1, prev, prev_len);
    prev[0] = 0;
    ++prev_len;
    if (d == 0) continue;
    if (prev_len > sigma_len) {
      // (sigma, prev) <- (d * prev, sigma / d)
      const std::uint8_t dinv = t.exp[t.log[d] ^ 255];
      for (std::size_t j = 0; j < prev_len; ++j) scratch[j] = mul(t, prev[j], d);
      for (std::size_t j = 0; j < sigma_len; ++j) prev[j] = mul(t, sigma[j], dinv);
      std::memcpy(sigma, scratch, prev_len);
      std::swap(sigma_len, prev_len);
    }
    // Here prev_len <= sigma_len: sigma += d * prev keeps sigma's length.
    for (std::size_t j = 0; j < prev_len; ++j) sigma[j] ^= mul(t, prev[j], d);
  }
  while (sigma_len > 0 && sigma[sigma_len - 1] == 0) --sigma_len;
  if (sigma_len == 0) return std::nullopt;
  const std::size_t v = sigma_len - 1;  // number of errors
  if (2 * v > static_cast<std::size_t>(nsym)) return std::nullopt;

  // Chien search: X = alpha^i locates an error at byte n-1-i when sigma(X^-1) = 0, i.e. when
  // the reversed locator x^v sigma(1/x) vanishes at alpha^i. Positions are recorded from the
  // last byte towards the first.
  std::size_t locator_exp[kMaxCodeword];  // i with X = alpha^i, one per recorded position
  std::size_t found = 0;
  for (std::size_t i = 0; i < n && found <= v; ++i) {
    std::uint8_t y = sigma[0];
    for (std::size_t j = 1; j <= v; ++j) {
      y = static_cast<std::uint8_t>(mul_alpha(t, y, static_cast<unsigned>(i)) ^ sigma[j]);
    }
    if (y == 0) locator_exp[found++] = i;
  }
  if (found != v || v < 1) return std::nullopt;

  // Forney. Errata locator L(x) = prod (1 + X_k x) and evaluator W(x) = S(x) L(x) mod x^(v+1)
  // (S with its zero constant term); the magnitude at X_k is X_k W(X_k^-1) / prod_{j!=k}
  // (1 + X_k^-1 X_j), the second factor being the formal derivative of L at X_k^-1.
  std::uint8_t loc[kMaxCodeword + 1] = {1};
  for (std::size_t m = 0; m < v; ++m) {
    const std::uint8_t x = t.exp[locator_exp[m]];
    for (std::size_t j = m + 1; j > 0; --j) loc[j] ^= mul(t, loc[j - 1], x);
  }
  std::uint8_t omega[kMaxCodeword + 1];
  for (std::size_t i = 0; i <= v; ++i) {
    std::uint8_t w = 0;
    for (std::size_t b = 0; b <= i; ++b) w ^= mul(t, syn[i - b], loc[b]);
    omega[i] = w;
  }

  std::uint8_t word[kMaxCodeword];
  std::memcpy(word, r, n);
  for (std::size_t m = 0; m < v; ++m) {
    const std::uint8_t x = t.exp[locator_exp[m]];
    const std::uint8_t y = t.exp[255 - locator_exp[m]];  // X^-1 = alpha^(255 - i)
    std::uint8_t den = 1;
    for (std::size_t j = 0; j < v; ++j) {
      if (j == m) continue;
      den = mul(t, den, static_cast<std::uint8_t>(1 ^ mul(t, y, t.exp[locator_exp[j]])));
    }
    // omega(Y) by Horner from the highest power.
    std::uint8_t e = omega[v];
    for (std::size_t i = v; i > 0; --i) e = static_cast<std::uint8_t>(mul(t, e, y) ^ omega[i - 1]);
    const std::uint8_t num = mul(t, x, e);
    const std::uint8_t magnitude = num == 0 ? 0 : t.exp[(t.log[num] + 255 - t.log[den]) % 255];
    word[n - 1 - locator_exp[m]] ^= magnitude;
  }

  // Accept only a true codeword.
  std::uint8_t check[kMaxCodeword];
  if (!compute_syndromes(t, word, n, nsym, check)) return std::nullopt;
  return DecodedBlock{std::vector<std::uint8_t>(word, word + k), static_cast<int>(v)};
}

}  // namespace velkor::rs

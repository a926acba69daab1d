#include "velkor/fec/convolutional.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace velkor::fec {
namespace {

constexpr unsigned kStates = 64;   // 2^(K-1), K = 7
constexpr unsigned kHalf = 32;     // states sharing one pair of predecessors
constexpr unsigned kTailBits = 6;  // K - 1 zero bits drive the encoder back to state 0
constexpr unsigned kPoly0 = 0x79;  // 171 octal, read from bit 6 (new bit) down to bit 0
constexpr unsigned kPoly1 = 0x5B;  // 133 octal
static_assert((kPoly0 & kPoly1 & 0x41u) == 0x41u,
              "the butterfly symmetry needs both generators to tap bits 6 and 0");

unsigned parity(unsigned v) {
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return v & 1u;
}

// The trellis of the code. State s holds the six previous input bits, the newest in bit 5;
// input bit b makes the 7-bit register reg = s + 64 b, whose two parities are sent, and the
// next state is reg >> 1. State t is therefore entered with input bit t >> 5 from 2 (t mod 32)
// and 2 (t mod 32) + 1.
struct FecTables {
  std::uint8_t output[kStates][2][2];    // [s][b] -> (first, second) code bit
  std::uint8_t next_state[kStates][2];   // [s][b]
  std::uint8_t predecessor[kStates][2];  // [t] -> the two predecessors, increasing
  // Branch weights +1.0 (code bit 0 expected) or -1.0 (code bit 1) of the even predecessor
  // with input 0, laid out for the decoder's lane pairs: [j][lane] belongs to predecessor
  // 2 (j + 16 lane), j = 0..15. Both generators tap the new bit (bit 6) and the oldest bit
  // (bit 0), so flipping the input bit or moving to the odd predecessor 2j + 1 inverts both
  // code bits: the four branches of a butterfly carry +-(w0 x0) +- (w1 x1) with these weights
  // and their negations.
  double w0[kHalf / 2][2];
  double w1[kHalf / 2][2];
};

FecTables build_fec_tables() {
  FecTables t{};
  for (unsigned s = 0; s < kStates; ++s) {
    for (unsigned b = 0; b < 2; ++b) {
      const unsigned reg = s + 64u * b;
      t.output[s][b][0] = static_cast<std::uint8_t>(parity(reg & kPoly0));
      t.output[s][b][1] = static_cast<std::uint8_t>(parity(reg & kPoly1));
      t.next_state[s][b] = static_cast<std::uint8_t>(reg >> 1);
    }
    t.predecessor[s][0] = static_cast<std::uint8_t>(2u * (s % kHalf));
    t.predecessor[s][1] = static_cast<std::uint8_t>(2u * (s % kHalf) + 1u);
  }
  for (unsigned j = 0; j < kHalf / 2; ++j) {
    for (unsigned lane = 0; lane < 2; ++lane) {
      const unsigned s = 2u * (j + kHalf / 2 * lane);
      t.w0[j][lane] = 1.0 - 2.0 * t.output[s][0][0];
      t.w1[j][lane] = 1.0 - 2.0 * t.output[s][0][1];
    }
  }
  return t;
}

const FecTables& tables() {
  static const FecTables t = build_fec_tables();
  return t;
}

// Two doubles per vector (SSE2 on x86-64, NEON on ARM64), written with the vector extension
// shared by GCC and Clang. Lane arithmetic is plain IEEE double arithmetic, so the metrics
// are exactly those of the scalar formulas.
using Vec = double __attribute__((vector_size(16)));
using Mask = std::int64_t __attribute__((vector_size(16)));

Vec load(const double* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Lane-wise mask ? a : b, mask lanes all ones or all zeros.
Vec select(Mask mask, Vec a, Vec b) {
  Mask ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  const Mask r = (ia & mask) | (ib & ~mask);
  Vec v;
  std::memcpy(&v, &r, sizeof v);
  return v;
}

// 2n + 12 as decimal text, exact also where it does not fit a size_t.
std::string expected_length_text(std::size_t n) {
  unsigned __int128 v = static_cast<unsigned __int128>(n) * 2u + 2u * kTailBits;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10u)));
    v /= 10u;
  } while (v != 0);
  return digits;
}

}  // namespace

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& bits) {
  const FecTables& t = tables();
  const std::size_t n = bits.size();
  std::vector<std::uint8_t> out(2 * n + 2 * kTailBits, 0);
  unsigned s = 0;
  for (std::size_t i = 0; i < n + kTailBits; ++i) {
    const unsigned b = i < n ? (bits[i] & 1u) : 0u;
    out[2 * i] = t.output[s][b][0];
    out[2 * i + 1] = t.output[s][b][1];
    s = t.next_state[s][b];
  }
  return out;
}

std::vector<std::uint8_t> decode(const std::vector<double>& soft_bits, std::size_t n) {
  // Compared without forming 2n + 12, which could wrap for absurd n.
  const std::size_t len = soft_bits.size();
  if (len < 2 * kTailBits || (len - 2 * kTailBits) % 2 != 0 || (len - 2 * kTailBits) / 2 != n) {
    throw std::invalid_argument("soft_bits length " + std::to_string(len) + " != expected " +
                                expected_length_text(n));
  }
  const FecTables& t = tables();
  const std::size_t steps = n + kTailBits;

  // One survivor decision per state and step (1 = came from the odd predecessor).
  std::vector<std::uint8_t> decisions(steps * kStates);

  // Path metrics of the current step, held as lane pairs pm[s] = (m[s], m[s + 32]) for
  // s = 0..31. Butterfly j (predecessors 2j and 2j + 1, successors j and j + 32) shares a
  // vector with butterfly j + 16, whose predecessors are 2j + 32 and 2j + 33: the even
  // predecessors of both are pm[2j] and the odd ones pm[2j + 1]. The encoder starts in
  // state 0.
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  constexpr unsigned kPairs = kHalf / 2;  // 16 vectors of two butterflies
  Vec buffers[2][kHalf];
  Vec* pm = buffers[0];
  Vec* next = buffers[1];
  for (unsigned s = 0; s < kHalf; ++s) pm[s] = Vec{kNegInf, kNegInf};
  pm[0][0] = 0.0;

  const double* x = soft_bits.data();
  for (std::size_t step = 0; step < steps; ++step) {
    const Vec x0 = {x[2 * step], x[2 * step]};
    const Vec x1 = {x[2 * step + 1], x[2 * step + 1]};
    std::uint8_t* d = decisions.data() + step * kStates;
    // The metric of leaving s with input b is m[s] + w0(s, b) x0 + w1(s, b) x1, evaluated
    // left to right; of the two candidates for a new state the larger survives, and a tie
    // (or a NaN) keeps the even predecessor. Metrics are never normalised.
    for (unsigned j = 0; j < kPairs; ++j) {
      const Vec even = pm[2 * j];
      const Vec odd = pm[2 * j + 1];
      const Vec p = load(t.w0[j]) * x0;  // w0(2j, 0) x0, exact: the weight is +-1
      const Vec q = load(t.w1[j]) * x1;  // w1(2j, 0) x1
      // Input 0: even predecessor +p +q, odd predecessor -p -q; input 1 the other way round.
      const Vec a00 = even + p + q;
      const Vec a10 = odd - p - q;
      const Vec a01 = even - p - q;
      const Vec a11 = odd + p + q;
      const Mask take0 = a10 > a00;  // all ones where the odd predecessor wins
      const Mask take1 = a11 > a01;
      const Vec s0 = select(take0, a10, a00);  // new states j, j + 16
      const Vec s1 = select(take1, a11, a01);  // new states j + 32, j + 48
      d[j] = static_cast<std::uint8_t>(take0[0] & 1);
      d[j + kPairs] = static_cast<std::uint8_t>(take0[1] & 1);
      d[j + kHalf] = static_cast<std::uint8_t>(take1[0] & 1);
      d[j + kPairs + kHalf] = static_cast<std::uint8_t>(take1[1] & 1);
      next[j] = Vec{s0[0], s1[0]};           // (m'[j], m'[j + 32])
      next[j + kPairs] = Vec{s0[1], s1[1]};  // (m'[j + 16], m'[j + 48])
    }
    std::swap(pm, next);
  }

  // Full-length traceback from state 0: step t entered state u with input bit u >> 5 and
  // came from predecessor 2 (u mod 32) + decision.
  std::vector<std::uint8_t> out(n);
  unsigned u = 0;
  for (std::size_t step = steps; step-- > 0;) {
    if (step < n) out[step] = static_cast<std::uint8_t>(u >> 5);
    u = t.predecessor[u][decisions[step * kStates + u]];
  }
  return out;
}

}  // namespace velkor::fec

#include "velkor/fec/convolutional.hpp"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

namespace velkor::fec {
namespace {

constexpr unsigned kStates = 64;   // 2^(K-1), K = 7
constexpr unsigned kHalf = 32;     // states sharing one pair of predecessors
constexpr unsigned kTailBits = 6;  // K - 1 zero bits drive the encoder back to state 0
constexpr unsigned kPoly0 = 0x79;  // 171 octal, read from bit 6 (new bit) down to bit 0
constexpr unsigned kPoly1 = 0x5B;  // 133 octal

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
  // Branch weights +1.0 (code bit 0 expected) or -1.0 (code bit 1), laid out by butterfly:
  // [b][parity of the predecessor][j] for predecessor 2j + parity, so that the 32 butterflies
  // of a step read contiguous rows.
  double w0[2][2][kHalf];
  double w1[2][2][kHalf];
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
  for (unsigned b = 0; b < 2; ++b) {
    for (unsigned par = 0; par < 2; ++par) {
      for (unsigned j = 0; j < kHalf; ++j) {
        const unsigned s = 2u * j + par;
        t.w0[b][par][j] = 1.0 - 2.0 * t.output[s][b][0];
        t.w1[b][par][j] = 1.0 - 2.0 * t.output[s][b][1];
      }
    }
  }
  return t;
}

const FecTables& tables() {
  static const FecTables t = build_fec_tables();
  return t;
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

  // Path metrics of the current step, split by state parity so that each butterfly row is
  // contiguous: even[j] = m[2j], odd[j] = m[2j + 1]. The encoder starts in state 0.
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  alignas(64) double m[kStates];
  alignas(64) double even[kHalf];
  alignas(64) double odd[kHalf];
  for (unsigned s = 0; s < kStates; ++s) m[s] = kNegInf;
  m[0] = 0.0;

  const double* x = soft_bits.data();
  for (std::size_t step = 0; step < steps; ++step) {
    const double x0 = x[2 * step];
    const double x1 = x[2 * step + 1];
    for (unsigned j = 0; j < kHalf; ++j) {
      even[j] = m[2 * j];
      odd[j] = m[2 * j + 1];
    }
    std::uint8_t* d = decisions.data() + step * kStates;
    // Butterfly j: predecessors 2j and 2j + 1 lead to state j with input 0 and to state
    // j + 32 with input 1. The metric of leaving s with input b is
    // m[s] + w0(s, b) x0 + w1(s, b) x1; the larger one survives, a tie (or NaN) keeps the
    // even predecessor. Metrics are never normalised.
    for (unsigned b = 0; b < 2; ++b) {
      const double* w0e = t.w0[b][0];
      const double* w0o = t.w0[b][1];
      const double* w1e = t.w1[b][0];
      const double* w1o = t.w1[b][1];
      double* mu = m + kHalf * b;
      std::uint8_t* du = d + kHalf * b;
      for (unsigned j = 0; j < kHalf; ++j) {
        const double a0 = even[j] + w0e[j] * x0 + w1e[j] * x1;
        const double a1 = odd[j] + w0o[j] * x0 + w1o[j] * x1;
        const bool take_odd = a1 > a0;
        du[j] = static_cast<std::uint8_t>(take_odd);
        mu[j] = take_odd ? a1 : a0;
      }
    }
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

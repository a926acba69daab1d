#include "velkor/fec/convolutional.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/allocation_counter.hpp"

extern "C" {
#include <fec.h>
}

namespace velkor::fec {
namespace {

using Bits = std::vector<std::uint8_t>;

std::vector<double> to_soft(const Bits& code) {
  std::vector<double> soft(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) soft[i] = code[i] ? -1.0 : 1.0;
  return soft;
}

Bits random_bits(std::size_t n, std::mt19937_64& rng) {
  Bits bits(n);
  for (auto& b : bits) b = static_cast<std::uint8_t>(rng() & 1u);
  return bits;
}

TEST(ConvolutionalEncode, SingleOneGivesTheImpulseResponseOfBothGenerators) {
  // 171 and 133 octal read from the newest tap down: 1111001 and 1011011.
  const Bits expected = {1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1};
  EXPECT_EQ(encode({1}), expected);
}

TEST(ConvolutionalEncode, EmptyInputGivesTheTwelveTailCodeBits) {
  EXPECT_EQ(encode({}), Bits(12, 0));
}

TEST(ConvolutionalEncode, ReadsOnlyTheLowestBitOfEachElement) {
  EXPECT_EQ(encode({2}), encode({0}));
  EXPECT_EQ(encode({3}), encode({1}));
  EXPECT_EQ(encode({3, 2, 0xFF, 0xFE, 1}), encode({1, 0, 1, 0, 1}));
}

TEST(ConvolutionalEncode, IsLinearOverGf2) {
  // A linear code: the code of a XOR b is the XOR of the codes (tail included).
  std::mt19937_64 rng(7);
  const Bits a = random_bits(100, rng);
  const Bits b = random_bits(100, rng);
  Bits sum(100);
  for (std::size_t i = 0; i < 100; ++i) sum[i] = a[i] ^ b[i];
  const Bits ca = encode(a);
  const Bits cb = encode(b);
  Bits csum(ca.size());
  for (std::size_t i = 0; i < ca.size(); ++i) csum[i] = ca[i] ^ cb[i];
  EXPECT_EQ(encode(sum), csum);
}

TEST(ConvolutionalDecode, CleanCodeRoundTripsForEveryLength) {
  std::mt19937_64 rng(11);
  for (std::size_t n = 0; n <= 300; ++n) {
    const Bits bits = random_bits(n, rng);
    EXPECT_EQ(decode(to_soft(encode(bits)), n), bits) << "n = " << n;
  }
}

TEST(ConvolutionalDecode, CorrectsScatteredSignErrors) {
  // Free distance 10: isolated wrong signs, well apart, are all corrected.
  std::mt19937_64 rng(12);
  for (std::size_t n : {1u, 2u, 7u, 40u, 224u, 1000u}) {
    const Bits bits = random_bits(n, rng);
    std::vector<double> soft = to_soft(encode(bits));
    for (std::size_t i = 3; i < soft.size(); i += 37) soft[i] = -0.9 * soft[i];
    EXPECT_EQ(decode(soft, n), bits) << "n = " << n;
  }
}

TEST(ConvolutionalDecode, ReturnsTheMaximumCorrelationTerminatedPath) {
  // Exhaustive search over every input of n bits: the decoder's output must be the input
  // whose code, mapped to +1/-1, correlates best with the soft values.
  std::mt19937_64 rng(13);
  std::normal_distribution<double> noise(0.0, 1.5);
  for (std::size_t n = 1; n <= 10; ++n) {
    for (int trial = 0; trial < 8; ++trial) {
      const Bits sent = random_bits(n, rng);
      std::vector<double> soft = to_soft(encode(sent));
      for (double& v : soft) v += noise(rng);
      Bits best;
      double best_corr = -std::numeric_limits<double>::infinity();
      for (std::uint32_t word = 0; word < (1u << n); ++word) {
        Bits candidate(n);
        for (std::size_t i = 0; i < n; ++i) candidate[i] = (word >> i) & 1u;
        const Bits code = encode(candidate);
        double corr = 0.0;
        for (std::size_t i = 0; i < code.size(); ++i) corr += code[i] ? -soft[i] : soft[i];
        if (corr > best_corr) {
          best_corr = corr;
          best = candidate;
        }
      }
      EXPECT_EQ(decode(soft, n), best) << "n = " << n << ", trial " << trial;
    }
  }
}

// Phil Karn's libfec viterbi27 as the reference decoder. libfec shifts the newest bit in at
// the bottom of its register, so its polynomials are ours bit-reversed: 171 octal (0x79) is
// V27POLYB (0x4f) and 133 octal (0x5B) is V27POLYA (0x6d), sent in that order, not inverted.
// Its symbols are offset binary, 0 a confident 0 and 255 a confident 1.
class LibfecReference : public ::testing::Test {
 protected:
  static constexpr int kBits = 224;

  void SetUp() override {
    int polys[2] = {V27POLYB, V27POLYA};
    set_viterbi27_polynomial(polys);
    decoder_ = create_viterbi27(kBits);
    ASSERT_NE(decoder_, nullptr);
  }
  void TearDown() override {
    if (decoder_ != nullptr) delete_viterbi27(decoder_);
  }

  Bits decode_with_libfec(std::vector<unsigned char> symbols) {
    init_viterbi27(decoder_, 0);
    update_viterbi27_blk(decoder_, symbols.data(), kBits + 6);
    std::vector<unsigned char> packed(kBits / 8);
    chainback_viterbi27(decoder_, packed.data(), kBits, 0);
    Bits bits(kBits);
    for (int i = 0; i < kBits; ++i) bits[i] = (packed[i / 8] >> (7 - i % 8)) & 1u;
    return bits;
  }

  void* decoder_ = nullptr;
};

double correlation(const Bits& bits, const std::vector<double>& soft) {
  const Bits code = encode(bits);
  double sum = 0.0;
  for (std::size_t i = 0; i < code.size(); ++i) sum += code[i] ? -soft[i] : soft[i];
  return sum;
}

TEST_F(LibfecReference, DecodesOurCode) {
  std::mt19937_64 rng(21);
  const Bits bits = random_bits(kBits, rng);
  const Bits code = encode(bits);
  std::vector<unsigned char> symbols(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) symbols[i] = code[i] ? 255 : 0;
  EXPECT_EQ(decode_with_libfec(symbols), bits);
}

TEST_F(LibfecReference, AgreesOnNoisyBlocksOrIsBeatenInCorrelation) {
  // The same 8-bit symbols for both decoders: soft = 255 - 2 symbol, under which maximum
  // correlation is libfec's minimum symbol distance. Where libfec's integer decoder picks
  // another path, ours must correlate at least as well (it is the maximum-likelihood path).
  std::mt19937_64 rng(22);
  std::normal_distribution<double> noise(0.0, 0.6);
  constexpr int kBlocks = 400;
  int agreed = 0;
  std::size_t channel_errors = 0;
  for (int block = 0; block < kBlocks; ++block) {
    const Bits bits = random_bits(kBits, rng);
    const Bits code = encode(bits);
    std::vector<unsigned char> symbols(code.size());
    std::vector<double> soft(code.size());
    for (std::size_t i = 0; i < code.size(); ++i) {
      const double v = (1.0 - 2.0 * code[i]) + noise(rng);
      const long q = std::lround(127.5 - 48.0 * v);
      symbols[i] = static_cast<unsigned char>(q < 0 ? 0 : q > 255 ? 255 : q);
      soft[i] = 255.0 - 2.0 * symbols[i];
      channel_errors += (soft[i] < 0) != (code[i] == 1);
    }
    const Bits ours = decode(soft, kBits);
    const Bits theirs = decode_with_libfec(symbols);
    if (ours == theirs) {
      ++agreed;
    } else {
      EXPECT_GE(correlation(ours, soft), correlation(theirs, soft)) << "block " << block;
    }
  }
  EXPECT_GT(channel_errors, 1000u) << "the channel should need correcting";
  EXPECT_GE(agreed, kBlocks * 99 / 100);
}

TEST(ConvolutionalDecode, AllocatesOnlyItsDecisionStoreAndResult) {
  std::mt19937_64 rng(14);
  const std::vector<double> soft = to_soft(encode(random_bits(224, rng)));
  decode(soft, 224);  // the trellis tables are built by the first call
  const std::size_t before = test::allocations();
  const Bits bits = decode(soft, 224);
  EXPECT_EQ(test::allocations() - before, 2u);
}

TEST(ConvolutionalDecode, TiesAndNaNsGoToTheEvenPredecessor) {
  // With all soft values 0 (or NaN) every comparison is a tie (or false): the traceback
  // follows the even predecessor throughout, which is the all-zero path.
  for (const double v : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
    for (std::size_t n : {0u, 1u, 5u, 224u}) {
      EXPECT_EQ(decode(std::vector<double>(2 * n + 12, v), n), Bits(n, 0))
          << "value " << v << ", n = " << n;
    }
  }
}

TEST(ConvolutionalDecode, WrongSoftLengthThrowsNamingBothCounts) {
  struct Case {
    std::size_t count;
    std::size_t n;
    const char* message;
  };
  const Case cases[] = {
      {459, 224, "soft_bits length 459 != expected 460"},
      {461, 224, "soft_bits length 461 != expected 460"},
      {0, 0, "soft_bits length 0 != expected 12"},
      {13, 0, "soft_bits length 13 != expected 12"},
      {12, 1, "soft_bits length 12 != expected 14"},
      // 2n + 12 beyond 2^64 must not wrap around into an accepted length.
      {10, std::numeric_limits<std::size_t>::max() / 2 + 1,
       "soft_bits length 10 != expected 18446744073709551628"},
  };
  for (const Case& c : cases) {
    try {
      decode(std::vector<double>(c.count, 1.0), c.n);
      ADD_FAILURE() << "no exception for " << c.count << " values, n = " << c.n;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ConvolutionalDecode, BitErrorRateAtFourDecibelsEbN0) {
  // BPSK-mapped code bits through AWGN: soft = (1 - 2 bit) + noise, with noise variance
  // 1 / (2 R Eb/N0) for the code rate R = 1/2. The soft-decision K = 7 code is near 1e-5
  // at 4 dB; a broken trellis or tie rule is orders of magnitude worse.
  constexpr double kEbN0Db = 4.0;
  constexpr double kRate = 0.5;
  constexpr std::size_t kBlockBits = 224;
  constexpr std::size_t kBlocks = 4500;  // 1 008 000 data bits
  const double ebn0 = std::pow(10.0, kEbN0Db / 10.0);
  const double sigma = std::sqrt(1.0 / (2.0 * kRate * ebn0));
  std::mt19937_64 rng(20240611);
  std::normal_distribution<double> noise(0.0, sigma);
  std::size_t errors = 0;
  for (std::size_t block = 0; block < kBlocks; ++block) {
    const Bits bits = random_bits(kBlockBits, rng);
    const Bits code = encode(bits);
    std::vector<double> soft(code.size());
    for (std::size_t i = 0; i < code.size(); ++i) soft[i] = (1.0 - 2.0 * code[i]) + noise(rng);
    const Bits decoded = decode(soft, kBlockBits);
    for (std::size_t i = 0; i < kBlockBits; ++i) errors += decoded[i] != bits[i];
  }
  const double ber = static_cast<double>(errors) / static_cast<double>(kBlocks * kBlockBits);
  EXPECT_LT(ber, 5e-5) << errors << " bit errors";
}

}  // namespace
}  // namespace velkor::fec

/*
 * Tests ReedSolomonCodec from the generator polynomial up to its decoding limit. The encoder is
 * compared with libfec, which computes the same parity independently. The decoder is then given
 * codewords with a known number of damaged bytes: up to half the parity count it must restore the
 * message, and beyond that it may refuse or return a different codeword close to the input. For
 * tiny codes a brute-force search decides what should be accepted. Random data comes from fixed
 * seeds, so failures can be repeated.
 */
#include "velkor/rs/reed_solomon.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <fec.h>  // libfec declares no C linkage itself
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/random_bytes.hpp"

namespace velkor::rs {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::random_bytes;

// The range is 1..255: an XOR with 0 would leave the byte undamaged and make the expected error
// count wrong.
std::uint8_t nonzero(std::mt19937& rng) { return static_cast<std::uint8_t>(1 + rng() % 255); }

// Counts differing bytes over the length of a, so b must be at least as long.
int distance(const Bytes& a, const Bytes& b) {
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d += a[i] != b[i];
  return d;
}

// libfec's shortened RS(255, 255 - nroots) over 0x11d with first root alpha^0: the same code.
Bytes libfec_parity(const Bytes& message, int nroots) {
  // The unused front of the 255-byte block counts as zeros: 20 message bytes with 8 parity bytes
  // give a pad of 227.
  const int pad = 255 - nroots - static_cast<int>(message.size());
  // The arguments are 8-bit symbols, the field polynomial, first root exponent 0, root step 1, the
  // number of roots and the pad. The deleter frees the codec on every exit path and is not called
  // for a null result.
  std::unique_ptr<void, void (*)(void*)> rs(init_rs_char(8, 0x11d, 0, 1, nroots, pad),
                                            free_rs_char);
  if (!rs) throw std::runtime_error("init_rs_char failed");
  // A mutable copy, because libfec takes the data through a non-const pointer.
  Bytes data = message;
  Bytes parity(static_cast<std::size_t>(nroots));
  encode_rs_char(rs.get(), data.data(), parity.data());
  return parity;
}

TEST(ReedSolomonTest, GeneratorPolynomial) {
  // Without roots the product is empty, which is the constant 1. With two roots, 1 and 2, it is (x
  // + 1)(x + 2) = x^2 + 3x + 2.
  EXPECT_EQ(ReedSolomonCodec(0).generator_poly, Bytes{1});
  EXPECT_EQ(ReedSolomonCodec(2).generator_poly, (Bytes{1, 3, 2}));
  const ReedSolomonCodec c(32);
  EXPECT_EQ(c.nsym, 32);
  ASSERT_EQ(c.generator_poly.size(), 33u);
  EXPECT_EQ(c.generator_poly[0], 1);
}

TEST(ReedSolomonTest, EncoderAgreesWithLibfec) {
  struct Size {
    int message, nsym;
  };
  // 223 + 32, 1 + 254 and 251 + 4 fill all 255 bytes, so the pad is 0 there; the other sizes are
  // shortened codes.
  const Size sizes[] = {{20, 8},   {16, 8},   {1, 1},   {5, 1},   {10, 2},
                        {100, 16}, {223, 32}, {1, 254}, {251, 4}, {64, 33}};
  std::mt19937 rng(7);
  for (const Size& s : sizes) {
    const ReedSolomonCodec codec(s.nsym);
    for (int rep = 0; rep < 20; ++rep) {
      const Bytes message = random_bytes(rng, static_cast<std::size_t>(s.message));
      const Bytes cw = codec.encode(message);
      ASSERT_EQ(cw.size(), message.size() + static_cast<std::size_t>(s.nsym));
      EXPECT_EQ(Bytes(cw.begin(), cw.begin() + s.message), message);
      EXPECT_EQ(Bytes(cw.begin() + s.message, cw.end()), libfec_parity(message, s.nsym))
          << "message " << s.message << ", nsym " << s.nsym;
    }
  }
}

TEST(ReedSolomonTest, NoParity) {
  const ReedSolomonCodec codec(0);
  const Bytes message = {1, 2, 3, 250};
  EXPECT_EQ(codec.encode(message), message);
  // Without parity each message is its own codeword, so nothing can be detected or corrected.
  const auto d = codec.decode(message);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->payload, message);
  EXPECT_EQ(d->corrected, 0);
  EXPECT_EQ(codec.encode({}), Bytes{});
  EXPECT_EQ(ReedSolomonCodec(3).encode({}), (Bytes{0, 0, 0}));
}

TEST(ReedSolomonTest, LargestCode) {
  const ReedSolomonCodec codec(254);
  const Bytes cw = codec.encode({0x5a});
  ASSERT_EQ(cw.size(), 255u);
  Bytes damaged = cw;
  std::mt19937 rng(3);
  // The positions 0, 2, ..., 252 are 127 distinct bytes, exactly half of the 254 parity bytes.
  // Position 0 is the only message byte, so the payload itself has to be repaired.
  for (int i = 0; i < 127; ++i) damaged[static_cast<std::size_t>(2 * i)] ^= nonzero(rng);
  const auto d = codec.decode(damaged);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->payload, Bytes{0x5a});
  EXPECT_EQ(d->corrected, 127);
}

TEST(ReedSolomonTest, RefusesImpossibleLengths) {
  const ReedSolomonCodec codec(8);
  EXPECT_FALSE(codec.decode({}));
  EXPECT_FALSE(codec.decode(Bytes(8, 0)));
  EXPECT_FALSE(codec.decode(Bytes(256, 0)));
  EXPECT_FALSE(codec.decode(Bytes(1000, 0)));
  EXPECT_FALSE(ReedSolomonCodec(0).decode({}));
  // Nine bytes are the shortest word that leaves a message byte beside 8 parity bytes. The
  // all-zero word is a codeword of any length, so only the length decides these cases.
  EXPECT_TRUE(codec.decode(Bytes(9, 0)));
  EXPECT_TRUE(codec.decode(Bytes(255, 0)));
}

TEST(ReedSolomonTest, SingleParityDetectsButDoesNotCorrect) {
  const ReedSolomonCodec codec(1);
  const Bytes cw = codec.encode({1, 2, 3, 4});
  for (std::size_t p = 0; p < cw.size(); ++p) {
    Bytes r = cw;
    r[p] ^= 0x41;
    // One parity byte gives floor(1 / 2) = 0 correctable errors, yet a single changed byte still
    // breaks the check.
    EXPECT_FALSE(codec.decode(r)) << "position " << p;
  }
}

// Every pattern of up to floor(nsym / 2) damaged bytes, over all position sets (or a random
// sample of them for the long codes), with random non-zero error values.
struct DecodeCase {
  // n is the length of the whole codeword, so the message has n - nsym bytes.
  int n, nsym;
  bool exhaustive;  // all position sets of every weight, else `samples` random ones per weight
  int samples;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << "n " << c.n << ", nsym " << c.nsym; }

class CorrectionTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CorrectionTest, CorrectsEveryPatternUpToHalfTheParity) {
  const DecodeCase c = GetParam();
  const ReedSolomonCodec codec(c.nsym);
  // The seed depends on the size, for example 28008 for n 28 and nsym 8, so each size has its own
  // repeatable data.
  std::mt19937 rng(static_cast<unsigned>(c.n * 1000 + c.nsym));
  const Bytes message = random_bytes(rng, static_cast<std::size_t>(c.n - c.nsym));
  const Bytes cw = codec.encode(message);
  const int t = c.nsym / 2;

  // A failed ASSERT returns from this lambda only, which is why the callers look at
  // HasFatalFailure() after each call. The positions must be distinct and not empty: a repeated
  // one could cancel its own error, and the failure message reads positions[0].
  auto check = [&](const std::vector<int>& positions) {
    Bytes r = cw;
    for (int p : positions) r[static_cast<std::size_t>(p)] ^= nonzero(rng);
    const auto d = codec.decode(r);
    ASSERT_TRUE(d) << positions.size() << " errors, first at " << positions[0];
    ASSERT_EQ(d->payload, message);
    ASSERT_EQ(d->corrected, static_cast<int>(positions.size()));
  };

  for (int w = 1; w <= t; ++w) {
    if (c.exhaustive) {
      // Walk all w-subsets of 0..n-1 in lexicographic order.
      std::vector<int> pos(static_cast<std::size_t>(w));
      for (int i = 0; i < w; ++i) pos[static_cast<std::size_t>(i)] = i;
      while (true) {
        check(pos);
        if (::testing::Test::HasFatalFailure()) return;
        // Find the rightmost index that can still grow; index i may reach n - w + i. For n 12 and
        // w 2, {0, 11} has its last index at the limit 11, so index 0 grows to 1.
        int i = w - 1;
        while (i >= 0 && pos[static_cast<std::size_t>(i)] == c.n - w + i) --i;
        if (i < 0) break;
        ++pos[static_cast<std::size_t>(i)];
        // The indices after it restart at the smallest increasing values, so {0, 11} is followed
        // by {1, 2}.
        for (int j = i + 1; j < w; ++j) {
          pos[static_cast<std::size_t>(j)] = pos[static_cast<std::size_t>(j - 1)] + 1;
        }
      }
    } else {
      for (int s = 0; s < c.samples; ++s) {
        std::vector<int> all(static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; ++i) all[static_cast<std::size_t>(i)] = i;
        // Shuffling all positions and taking the first w gives w distinct ones.
        std::shuffle(all.begin(), all.end(), rng);
        check(std::vector<int>(all.begin(), all.begin() + w));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Beyond the design limit a bounded-distance decoder either refuses or lands on another
// codeword within floor(nsym / 2) bytes of what it received, and says how far it moved.
TEST_P(CorrectionTest, BeyondHalfTheParityRefusesOrFindsANearCodeword) {
  const DecodeCase c = GetParam();
  const ReedSolomonCodec codec(c.nsym);
  std::mt19937 rng(static_cast<unsigned>(c.n * 7919 + c.nsym));
  const int t = c.nsym / 2;
  int refused = 0, trials = 0;
  // The bound by n matters for the shortest code: with n 3 and t 1, w stops at 3 instead of 4.
  for (int w = t + 1; w <= std::min(c.n, t + 3); ++w) {
    // trials advances in the loop header, so refused words, which leave the body by continue, are
    // counted too.
    for (int s = 0; s < 200; ++s, ++trials) {
      const Bytes message = random_bytes(rng, static_cast<std::size_t>(c.n - c.nsym));
      const Bytes cw = codec.encode(message);
      std::vector<int> all(static_cast<std::size_t>(c.n));
      for (int i = 0; i < c.n; ++i) all[static_cast<std::size_t>(i)] = i;
      std::shuffle(all.begin(), all.end(), rng);
      Bytes r = cw;
      for (int i = 0; i < w; ++i)
        r[static_cast<std::size_t>(all[static_cast<std::size_t>(i)])] ^= nonzero(rng);
      const auto d = codec.decode(r);
      if (!d) {
        ++refused;
        continue;
      }
      // Encoding the returned payload rebuilds the codeword the decoder chose, so the distance
      // covers changes in the parity bytes as well.
      const Bytes other = codec.encode(d->payload);
      const int moved = distance(other, r);
      ASSERT_LE(moved, t) << w << " errors";
      ASSERT_EQ(d->corrected, moved);
      // The original codeword is w > t bytes away from r, so returning its payload would mean
      // moving further than t.
      ASSERT_NE(d->payload, message) << w << " errors";
    }
  }
  // For short codes miscorrection is rare: almost all such words are refused. (For n = 255
  // and nsym = 4 about half of all words lie within two bytes of some codeword.)
  if (c.nsym >= 4 && c.n <= 64) {
    EXPECT_GT(refused, trials * 9 / 10);
  }
}

// The exhaustive sizes stay small enough to enumerate: n 255 with two errors has 32385 position
// pairs, n 30 with five errors has 142506 sets. Larger error counts in long codes are sampled.
INSTANTIATE_TEST_SUITE_P(Sizes, CorrectionTest,
                         ::testing::Values(DecodeCase{3, 2, true, 0}, DecodeCase{12, 4, true, 0},
                                           DecodeCase{28, 8, true, 0}, DecodeCase{20, 7, true, 0},
                                           DecodeCase{30, 10, true, 0}, DecodeCase{255, 4, true, 0},
                                           DecodeCase{64, 16, false, 400},
                                           DecodeCase{255, 32, false, 100},
                                           DecodeCase{255, 254, false, 5}),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, as in n28_nsym8.
                           return "n" + std::to_string(info.param.n) + "_nsym" +
                                  std::to_string(info.param.nsym);
                         });

// For single-error-correcting codes the whole decision can be checked by brute force: a word
// is accepted exactly when one of its 1 + 255 n neighbours within one byte is a codeword.
TEST(ReedSolomonTest, AcceptsExactlyTheWordsWithinOneByteOfACodeword) {
  struct Size {
    int n, nsym;
  };
  // Two and three parity bytes both correct one error. Their codewords differ in at least three
  // bytes, so a word has at most one codeword within one byte and the search below can stop at the
  // first hit.
  const Size sizes[] = {{4, 2}, {10, 2}, {9, 3}};
  std::mt19937 rng(99);
  for (const Size& s : sizes) {
    const ReedSolomonCodec codec(s.nsym);
    const std::size_t k = static_cast<std::size_t>(s.n - s.nsym);
    auto is_codeword = [&](const Bytes& w) {
      // A word is a codeword exactly when encoding its first k bytes reproduces it.
      return codec.encode(Bytes(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k))) == w;
    };
    int accepted = 0;
    for (int trial = 0; trial < 600; ++trial) {
      // A third each: random words, codewords with two damaged bytes and with one.
      Bytes r = random_bytes(rng, static_cast<std::size_t>(s.n));
      if (trial % 3 != 0) {
        r = codec.encode(random_bytes(rng, k));
        const std::size_t a = rng() % r.size();
        // b is drawn from one value fewer and moved past a, so the two differ: with a = 1 and four
        // bytes, draws 0, 1, 2 become 0, 2, 3.
        std::size_t b = rng() % (r.size() - 1);
        if (b >= a) ++b;
        r[a] ^= nonzero(rng);
        if (trial % 3 == 1) r[b] ^= nonzero(rng);
      }
      std::optional<Bytes> nearest;
      int moved = 0;
      if (is_codeword(r)) nearest = r;
      for (std::size_t p = 0; p < r.size() && !nearest; ++p) {
        Bytes w = r;
        for (int e = 1; e < 256 && !nearest; ++e) {
          // The changed byte is computed from r, not from the previous w, so w differs from r at
          // position p alone.
          w[p] = static_cast<std::uint8_t>(r[p] ^ e);
          if (is_codeword(w)) {
            nearest = w;
            moved = 1;
          }
        }
      }
      const auto d = codec.decode(r);
      ASSERT_EQ(d.has_value(), nearest.has_value()) << "n " << s.n << ", nsym " << s.nsym;
      if (d) {
        ++accepted;
        EXPECT_EQ(d->payload,
                  Bytes(nearest->begin(), nearest->begin() + static_cast<std::ptrdiff_t>(k)));
        EXPECT_EQ(d->corrected, moved);
      }
    }
    // The 200 trials with one damaged byte must all be accepted; random words and double errors
    // may add a few more.
    EXPECT_GE(accepted, 200) << "n " << s.n << ", nsym " << s.nsym;
  }
}

TEST(ReedSolomonTest, Errors) {
  struct Case {
    int nsym;
    std::size_t message;  // bytes to encode; 0 with construct_only
    bool construct_only;
    std::string what;
  };
  const Case cases[] = {
      {255, 0, true, "parity_bytes must be 0..254"},
      {-1, 0, true, "parity_bytes must be 0..254"},
      {1000, 0, true, "parity_bytes must be 0..254"},
      {254, 2, false, "RS codeword would exceed 255 bytes (message 2 + parity 254)"},
      {8, 248, false, "RS codeword would exceed 255 bytes (message 248 + parity 8)"},
      {0, 256, false, "RS codeword would exceed 255 bytes (message 256 + parity 0)"},
  };
  for (const Case& c : cases) {
    try {
      const ReedSolomonCodec codec(c.nsym);
      // The first three cases must throw in the constructor; the others construct a valid codec
      // and must throw in encode().
      if (!c.construct_only) codec.encode(Bytes(c.message, 1));
      ADD_FAILURE() << "no exception, expected \"" << c.what << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
  // 1 + 254 and 247 + 8 both make exactly 255 bytes, one message byte less than refused cases
  // above.
  EXPECT_NO_THROW(ReedSolomonCodec(254).encode({1}));
  EXPECT_NO_THROW(ReedSolomonCodec(8).encode(Bytes(247, 1)));
}

}  // namespace
}  // namespace velkor::rs

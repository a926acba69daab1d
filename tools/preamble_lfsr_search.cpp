// Chooses the start value of the preamble register.
//
// For every 16-bit start value whose bits 10 to 15 are not all zero (with those bits all
// zero the register runs dry), computes the deterministic sidelobe of the preamble (the
// largest normalised score against itself displaced by 1 to 31 symbols) for 1, 2, 4, 8 and
// 16 tones. The chosen value minimises the worst sidelobe over 2, 4 and 8 tones, the common
// modes; ties go to the lower worst sidelobe over 1 and 16 tones, then to the smaller value.
//
// Prints the best value, its sidelobes, the current constant's sidelobes and a few runners-up.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "velkor/codec/preamble.hpp"

namespace {

constexpr std::array<int, 5> kToneCounts{1, 2, 4, 8, 16};

struct Candidate {
  std::uint16_t start;
  std::array<double, 5> sidelobe;  // per entry of kToneCounts
  double common;                   // max over 2, 4, 8 tones
  double others;                   // max over 1, 16 tones
};

Candidate evaluate(std::uint16_t start) {
  Candidate c{start, {}, 0.0, 0.0};
  for (std::size_t i = 0; i < kToneCounts.size(); ++i) {
    c.sidelobe[i] = velkor::codec::detail::preamble_deterministic_sidelobe(kToneCounts[i], start);
  }
  c.common = std::max({c.sidelobe[1], c.sidelobe[2], c.sidelobe[3]});
  c.others = std::max(c.sidelobe[0], c.sidelobe[4]);
  return c;
}

bool better(const Candidate& a, const Candidate& b) {
  if (a.common != b.common) return a.common < b.common;
  if (a.others != b.others) return a.others < b.others;
  return a.start < b.start;
}

void print(const char* label, const Candidate& c) {
  std::printf("%-8s 0x%04X  worst(2,4,8)=%.6f  worst(1,16)=%.6f  per tones 1/2/4/8/16:", label,
              c.start, c.common, c.others);
  for (double s : c.sidelobe) std::printf(" %.6f", s);
  std::printf("\n");
}

}  // namespace

int main() {
  std::vector<Candidate> all;
  all.reserve(65536);
  for (unsigned s = 0; s <= 0xFFFF; ++s) {
    if ((s & 0xFC00u) == 0) continue;
    all.push_back(evaluate(static_cast<std::uint16_t>(s)));
  }
  std::sort(all.begin(), all.end(), better);
  std::printf("start values evaluated: %zu\n", all.size());
  print("best", all.front());
  for (std::size_t i = 1; i < 8 && i < all.size(); ++i) print("next", all[i]);
  double worst = 0.0;
  for (const Candidate& c : all) worst = std::max(worst, c.common);
  std::printf("worst start value's worst(2,4,8): %.6f\n", worst);
  print("current", evaluate(velkor::codec::kPreambleLfsrStart));
  return 0;
}

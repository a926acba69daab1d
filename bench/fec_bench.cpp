// Costs of the receiver's inner loops per block copy and phase tried: one Viterbi decode of
// a 224-bit block (28-byte codeword, 460 soft values) and one de-interleave of its soft values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "velkor/fec/convolutional.hpp"
#include "velkor/interleaver/interleaver.hpp"

namespace {

constexpr std::size_t kBlockBits = 224;
// Two code bits per data bit plus 12 more: 2 x 224 + 12 = 460. The de-interleaver is asked for
// this many values out of the 512 received.
constexpr std::size_t kCodeBits = 2 * kBlockBits + 12;  // 460

std::vector<double> noisy_code(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> bits(kBlockBits);
  for (auto& b : bits) b = static_cast<std::uint8_t>(rng() & 1u);
  const std::vector<std::uint8_t> code = velkor::fec::encode(bits);
  // At 4 dB Eb/N0 is 2.51; two code bits share a data bit's energy, so Es/N0 is 1.26 and sigma is
  // sqrt(1 / (2 x 1.26)) = 0.63.
  std::normal_distribution<double> noise(0.0, 0.63);  // Eb/N0 = 4 dB
  std::vector<double> soft(code.size());
  // Bit 0 becomes +1 and bit 1 becomes -1 before the noise, so the sign of a soft value is the
  // hard decision and its size the confidence.
  for (std::size_t i = 0; i < code.size(); ++i) soft[i] = (1.0 - 2.0 * code[i]) + noise(rng);
  return soft;
}

void BM_FecDecode224(benchmark::State& state) {
  const std::vector<double> soft = noisy_code(1);
  for (auto _ : state) {
    std::vector<std::uint8_t> bits = velkor::fec::decode(soft, kBlockBits);
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlockBits));
}
BENCHMARK(BM_FecDecode224);

void BM_DeinterleaveSoft460(benchmark::State& state) {
  const velkor::interleaver::InterleaverConfig config{8, 32};
  const std::vector<double> soft = noisy_code(2);
  std::vector<double> received(512);
  // The 460 soft values wrap around to fill 512 slots: slots 460 to 511 repeat values 0 to 51.
  for (std::size_t i = 0; i < received.size(); ++i) received[i] = soft[i % soft.size()];
  const std::size_t phases = velkor::interleaver::cycle_size();
  for (std::size_t p = 0; p < phases; ++p) {  // warm the permutation cache
    benchmark::DoNotOptimize(
        velkor::interleaver::deinterleave_soft(received, config, kCodeBits, p));
  }
  std::size_t phase = 0;
  for (auto _ : state) {
    std::vector<double> out =
        velkor::interleaver::deinterleave_soft(received, config, kCodeBits, phase);
    benchmark::DoNotOptimize(out.data());
    // Stepping through the phases spreads the timed calls over the permutations warmed above,
    // instead of measuring a single one.
    phase = (phase + 1) % phases;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCodeBits));
}
BENCHMARK(BM_DeinterleaveSoft460);

}  // namespace

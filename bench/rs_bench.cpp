// Block codec and CRC-32 on the modem's default block: 16 payload bytes, a 4-byte CRC-32 and
// 8 Reed-Solomon parity bytes, 28 bytes in all. The receiver decodes up to 32 candidates per
// block slot, most of them clean or hopeless, so both the clean and the damaged paths count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/allocation_counter.hpp"
#include "velkor/rs/block_codec.hpp"
#include "velkor/rs/crc32.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Decode of a default block with state.range(0) damaged bytes (0: clean; 1..4: corrected;
// 5: beyond the code, refused or caught by the CRC).
void BM_BlockDecode(benchmark::State& state) {
  const velkor::rs::BlockCodec codec({16, 8, true});
  std::mt19937 rng(42);
  Bytes payload(16);
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  Bytes cw = codec.encode(payload);
  const int errors = static_cast<int>(state.range(0));
  for (int e = 0; e < errors; ++e) cw[static_cast<std::size_t>(5 * e + 1)] ^= 0x5a + e;

  std::size_t accepted = 0;
  const std::size_t before = velkor::test::allocations();
  for (auto _ : state) {
    auto d = codec.decode(cw);
    accepted += d.has_value();
    benchmark::DoNotOptimize(d);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["allocs/decode"] =
      static_cast<double>(velkor::test::allocations() - before) / iterations;
  state.counters["accepted"] = static_cast<double>(accepted) / iterations;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cw.size()));
}
BENCHMARK(BM_BlockDecode)->ArgName("errors")->DenseRange(0, 5);

void BM_Crc32(benchmark::State& state) {
  Bytes data(static_cast<std::size_t>(state.range(0)));
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (auto _ : state) benchmark::DoNotOptimize(velkor::crc32(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32)->ArgName("bytes")->Arg(16)->Arg(4096);

}  // namespace

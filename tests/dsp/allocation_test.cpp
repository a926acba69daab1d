// The receiver's inner loops allocate nothing per row, per symbol or per grid point: the
// number of heap allocations of each call does not grow with the size of its input.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/allocation_counter.hpp"
#include "tests/support/mfsk_fixtures.hpp"
#include "velkor/codec/modem_config.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/dsp/frequency_offset.hpp"
#include "velkor/dsp/modulator.hpp"

namespace velkor::dsp {
namespace {

// Measures a call's heap allocations as the difference between two readings of a shared counter,
// then checks that a small and a large input give equal counts. Calls that fill caches run once
// before the measured pairs, so set-up cost does not land on one side.
std::size_t allocations_of(const std::function<void()>& call) {
  // The std::function is built by the caller before this reading, so its own allocation is not
  // counted.
  const std::size_t before = test::allocations();
  call();
  return test::allocations() - before;
}

TEST(Allocations, DoNotGrowWithTheInput) {
  const WaveformConfig c = *test::preset_waveform(300.0, 4);
  std::vector<float> y = modulate(test::block_copy_symbols(4, 2000, 1), c);
  test::add_white_noise(y, 0.1, 2);
  const codec::ModemConfig config{codec::ModemConfig::Options{}};
  const std::vector<int>& p = codec::preamble_for(4);
  // At 60 samples per symbol this gives 100 rows, against over 2000 in large.
  const Magnitudes small = demodulate_soft(y.data(), 60 * 100, c, 0.0);
  const Magnitudes large = demodulate_soft(y, c, 0.0);
  soft_bits_from_magnitudes(small, 4);  // warm the caches
  codec::find_preamble_peaks(small, p, config);
  estimate_coarse_frequency_offset(y.data(), 6000, c, 500.0);

  EXPECT_EQ(allocations_of([&] { demodulate_soft(y.data(), 60 * 100, c, 0.0); }),
            allocations_of([&] { demodulate_soft(y, c, 0.0); }));
  EXPECT_EQ(allocations_of([&] { soft_bits_from_magnitudes(small, 4); }),
            allocations_of([&] { soft_bits_from_magnitudes(large, 4); }));
  EXPECT_EQ(allocations_of([&] { codec::find_preamble_peaks(small, p, config); }),
            allocations_of([&] { codec::find_preamble_peaks(large, p, config); }));
  // Offsets run from -span to +span in 1 Hz steps: 5 grid points against 81.
  EXPECT_EQ(allocations_of([&] { estimate_frequency_offset(y.data(), y.size(), c, p, 2, 1, 0); }),
            allocations_of([&] { estimate_frequency_offset(y.data(), y.size(), c, p, 40, 1, 0); }));
  // Both calls keep the warmed length of 6000 samples, so only the search range differs.
  EXPECT_EQ(allocations_of([&] { estimate_coarse_frequency_offset(y.data(), 6000, c, 50.0); }),
            allocations_of([&] { estimate_coarse_frequency_offset(y.data(), 6000, c, 500.0); }));
  // Each lambda's symbol vector costs one allocation at either size, so it cancels out.
  EXPECT_EQ(allocations_of([&] { modulate(std::vector<int>(10, 1), c); }),
            allocations_of([&] { modulate(std::vector<int>(1000, 1), c); }));
}

}  // namespace
}  // namespace velkor::dsp

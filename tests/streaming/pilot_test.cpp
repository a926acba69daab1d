/*
 * Checks pilot_signal against a second source: NumPy, run in a Python subprocess, draws the tone
 * indices, dsp::modulate turns them into samples, and the two signals must be equal. Running it
 * therefore needs a Python with NumPy installed.
 */
#include "velkor/streaming/pilot.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/paths.hpp"
#include "support/run_program.hpp"
#include "velkor/api/build_config.hpp"
#include "velkor/dsp/modulator.hpp"

namespace velkor::streaming {
namespace {

// The tone indices NumPy's default generator gives for the pilot seed: one integers(0, n)
// draw per symbol.
std::vector<int> numpy_tones(int num_tones, int count) {
  const std::string script =
      "import numpy as np, sys\n"
      "g = np.random.default_rng(" +
      std::to_string(kPilotSeed) +
      ")\n"
      "print(' '.join(str(int(g.integers(0, " +
      std::to_string(num_tones) + "))) for _ in range(" + std::to_string(count) + ")))\n";
  const test::ProgramResult r = test::run_program({test::python3(), "-c", script});
  // EXPECT, because ASSERT cannot be used in a function that returns a value; a failed script then
  // also shows up as a wrong tone count in the caller.
  EXPECT_EQ(r.exit_status, 0);
  std::istringstream in(r.out);
  std::vector<int> tones;
  for (int t; in >> t;) tones.push_back(t);
  return tones;
}

TEST(Pilot, IsTheModulatedNumpySequence) {
  struct Case {
    double baud;
    int tones;
    double seconds;
    int symbols;
  };
  // The symbol count is baud times seconds, rounded, with a floor of one: 300 x 0.2 gives 60,
  // while 300 x 0.001 is 0.3 and becomes 1.
  const Case cases[] = {
      {300.0, 4, 0.2, 60}, {1200.0, 2, 0.2, 240}, {45.0, 8, 40.0 / 45.0, 40}, {300.0, 16, 0.1, 30},
      {300.0, 1, 0.2, 60}, {300.0, 4, 0.001, 1},  // rounds to no symbol: at least one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.tones) + " tones");
    api::ModemOptions o;
    o.baud = c.baud;
    o.num_tones = c.tones;
    if (c.tones == 16) o.tone_spacing_hz = 50.0;
    const codec::ModemConfig config = api::build_config(o, 70);
    const std::vector<int> tones = numpy_tones(c.tones, c.symbols);
    ASSERT_EQ(tones.size(), static_cast<std::size_t>(c.symbols));
    const std::vector<float> pilot = pilot_signal(config, c.seconds);
    EXPECT_EQ(pilot.size(),
              static_cast<std::size_t>(c.symbols * config.waveform.samples_per_symbol()));
    // Exact equality, with no tolerance: a single differing draw changes the samples and fails.
    EXPECT_EQ(pilot, dsp::modulate(tones, config.waveform));
    EXPECT_EQ(pilot_signal(config, c.seconds), pilot);  // the same burst every call
  }
}

}  // namespace
}  // namespace velkor::streaming

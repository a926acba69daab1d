#pragma once
// The slot walk of the receiver core (internal): pairs consecutive preambles into block
// copies and hands each copy's tone energies to the block recovery.
//
// Threads: runs inside one decode call, on the caller's thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velkor/codec/block_recovery.hpp"
#include "velkor/codec/modem_config.hpp"
#include "velkor/dsp/magnitudes.hpp"

namespace velkor::codec::detail {

// Two preambles delimit one block copy when the symbols between them are the copy's data
// symbols, within 4 symbols either way.
constexpr std::int64_t kSlotTolerance = 5;

// d > 0 is a whole number, at least `least`, of copy lengths, within the slot tolerance.
bool whole_copies_apart(std::int64_t d, std::int64_t copy_length, long least);

// The received samples as the walk sees them: the caller's samples, with whole symbols of
// implicit zeros in front (front_zeros samples) and after them up to total samples, so that
// the virtual preambles of batch mode need no padded copy of the recording.
struct PaddedSamples {
  const float* data = nullptr;
  std::size_t count = 0;        // samples at data
  std::size_t front_zeros = 0;  // zeros before data[0]
  std::size_t total = 0;        // front_zeros + count + the zeros after

  // Samples [from, from + length) of the padded run, clipped at total. Points into data when
  // the range holds no padding, else into scratch, which is filled.
  const float* range(std::size_t from, std::size_t& length, std::vector<float>& scratch) const;
};

// Preambles in ascending row order, with the fine offset of each and whether the walk made it
// up (a virtual preamble of batch mode).
struct Preambles {
  std::vector<std::int64_t> rows;
  std::vector<double> fine_hz;
  std::vector<bool> is_virtual;

  void erase(std::size_t k);
};

struct SlotWalkInput {
  const ModemConfig& config;
  const dsp::Magnitudes& energies;  // rows of the (padded) run, at the coarse offset
  const PaddedSamples& samples;
  double coarse_hz;
  bool streaming;
  std::int64_t row_origin;  // the row of the audio's first symbol (batch padding in front)
};

// Walks the pairs and returns the row at which a streaming caller's next call must start:
// the last preamble, or the first preamble the walk could not yet judge because its partner
// would lie beyond the end of the audio.
std::int64_t walk_slots(const SlotWalkInput& input, Preambles& preambles, BlockRecovery& recovery);

}  // namespace velkor::codec::detail

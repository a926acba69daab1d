#include "velkor/codec/slot_walk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::codec::detail {

namespace {

// The fine offset of a preamble is used for its slot only when it moves the tones by more
// than this; otherwise the slot's rows of the whole-buffer energies serve.
constexpr double kRedemodulateHz = 0.5;

// The copy at p: its S data rows, re-measured at the preamble's own fine offset when that
// differs noticeably from the coarse one (over the copy's own S symbols, even when the next
// preamble comes early), else the rows of the whole-run energies.
dsp::Magnitudes slot_energies(const SlotWalkInput& in, std::int64_t p, double fine_hz,
                              std::vector<float>& scratch) {
  const std::int64_t L =
      static_cast<std::int64_t>(preamble_for(in.config.waveform.num_tones).size());
  const std::size_t S = in.config.block_symbol_length();
  if (std::fabs(fine_hz - in.coarse_hz) <= kRedemodulateHz) {
    return in.energies.slice(static_cast<std::size_t>(p + L), S);
  }
  const std::size_t sps = static_cast<std::size_t>(in.config.waveform.samples_per_symbol());
  const std::size_t from = static_cast<std::size_t>(p + L) * sps;
  std::size_t length = S * sps;
  const float* samples = in.samples.range(from, length, scratch);
  return dsp::demodulate_soft(samples, length, in.config.waveform, fine_hz);
}

}  // namespace

bool whole_copies_apart(std::int64_t d, std::int64_t copy_length, long least) {
  if (d <= 0) return false;
  const long m = std::lround(static_cast<double>(d) / static_cast<double>(copy_length));
  return m >= least && std::llabs(d - static_cast<std::int64_t>(m) * copy_length) < kSlotTolerance;
}

const float* PaddedSamples::range(std::size_t from, std::size_t& length,
                                  std::vector<float>& scratch) const {
  if (from >= total) {
    length = 0;
    return data;
  }
  length = std::min(length, total - from);
  if (from >= front_zeros && from + length <= front_zeros + count) {
    return data + (from - front_zeros);
  }
  scratch.assign(length, 0.0f);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = from + i;
    if (at >= front_zeros && at < front_zeros + count) scratch[i] = data[at - front_zeros];
  }
  return scratch.data();
}

void Preambles::erase(std::size_t k) {
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
  fine_hz.erase(fine_hz.begin() + static_cast<std::ptrdiff_t>(k));
  is_virtual.erase(is_virtual.begin() + static_cast<std::ptrdiff_t>(k));
}

std::int64_t walk_slots(const SlotWalkInput& in, Preambles& pre, BlockRecovery& recovery) {
  const std::int64_t L =
      static_cast<std::int64_t>(preamble_for(in.config.waveform.num_tones).size());
  const std::int64_t S = static_cast<std::int64_t>(in.config.block_symbol_length());
  const std::int64_t copy_length = L + S;
  const std::int64_t rows = static_cast<std::int64_t>(in.energies.rows);
  std::vector<float> scratch;

  std::size_t k = 0;
  while (k + 1 < pre.rows.size()) {
    const std::int64_t p = pre.rows[k];
    const std::int64_t q = pre.rows[k + 1];
    const std::int64_t span = q - (p + L);

    // A slot; or q a whole number (two or more) of copy lengths after p: the preambles
    // between them were missed (a fade, a burst, data that hid them from the detector). The
    // copy at p still has all its data symbols; it is decoded on its own, so are the copies
    // in between (tried as guesses, at the places their preambles should have been), and q
    // starts the next pair.
    const bool one_copy = std::llabs(span - S) < kSlotTolerance;
    if (one_copy || whole_copies_apart(q - p, copy_length, 2)) {
      const dsp::Magnitudes slot = slot_energies(in, p, pre.fine_hz[k], scratch);
      // A virtual preamble at either end makes the slot a guess that may hold no block.
      const BlockRecovery::SlotKind kind = pre.is_virtual[k] || pre.is_virtual[k + 1]
                                               ? BlockRecovery::SlotKind::Virtual
                                               : BlockRecovery::SlotKind::Paired;
      if (slot.rows >= static_cast<std::size_t>(S)) {
        recovery.recover_slot(slot, kind, p - in.row_origin);
      }
      const long copies = one_copy ? 1 : std::lround(static_cast<double>(q - p) / copy_length);
      for (long c = 1; c < copies; ++c) {
        const std::int64_t at = p + (q - p) * c / copies;
        const dsp::Magnitudes between = slot_energies(in, at, pre.fine_hz[k], scratch);
        if (between.rows >= static_cast<std::size_t>(S)) {
          recovery.recover_slot(between, BlockRecovery::SlotKind::Extra, at - in.row_origin);
        }
      }
      ++k;
      continue;
    }

    // A peak between two preambles that are a whole number of copy lengths apart is
    // spurious; drop it and try p again with the next peak.
    bool spurious = false;
    for (std::size_t j = k + 2; j < pre.rows.size() && !spurious; ++j) {
      spurious = whole_copies_apart(pre.rows[j] - p, copy_length, 1);
    }
    if (spurious) {
      log_message(decode_log_name(), LogLevel::Debug, "slot ", k, ": dropping spurious peak ", q);
      pre.erase(k + 1);
      continue;
    }

    // No peak confirms p's copy, but its partner one copy length on would lie (partly)
    // beyond the audio: nothing can be judged yet. A streaming call stops at p and the next
    // one, with more audio, looks again; data that happens to look like a preamble then
    // pairs with nothing and is dropped as spurious.
    if (in.streaming && p + copy_length + (kSlotTolerance - 1) + L > rows) return p;

    // Otherwise a new message (or a lost stretch of audio) starts at q. The copy at p lost
    // its closing preamble (missed, displaced by a stall or by deleted symbols, or cut by the
    // next message), but its data may well be whole: it is tried as a guess, which is not
    // counted as a failure when it does not decode.
    log_message(decode_log_name(), LogLevel::Debug, "slot ", k, " span ", span,
                ": message boundary");
    const dsp::Magnitudes slot = slot_energies(in, p, pre.fine_hz[k], scratch);
    if (slot.rows >= static_cast<std::size_t>(S)) {
      recovery.recover_slot(slot, BlockRecovery::SlotKind::Extra, p - in.row_origin);
    }
    recovery.message_boundary();
    ++k;
  }
  return pre.rows.back();
}

}  // namespace velkor::codec::detail

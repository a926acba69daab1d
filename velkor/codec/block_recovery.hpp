#pragma once
// Back half of the receiver core (internal): recovers the block message of each slot (one
// received block copy), counts good copies against block_repeats, keeps failed copies for
// soft combining, and releases finished blocks in block-index order, never twice within one
// message.
//
// Threads: one BlockRecovery lives inside one decode call, on the caller's thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velkor/codec/modem_config.hpp"
#include "velkor/codec/streaming_state.hpp"
#include "velkor/dsp/magnitudes.hpp"
#include "velkor/rs/reed_solomon.hpp"

namespace velkor::codec::detail {

// The logger name of the receiver core, "velkor.decode".
const std::string& decode_log_name();

// The 32 interleaver phases in the order a slot tries them: c = e mod 32 (also for a
// negative e), then c+1, c-1, c+2, c-2, ..., c+15, c-15, c+16 (all mod 32).
std::array<std::size_t, 32> candidate_phases(int expected);

// The payload of a decoded block message: the first min(message[0], size - 3) bytes after
// the 3-byte header.
std::vector<std::uint8_t> block_payload(const std::vector<std::uint8_t>& message);

class BlockRecovery {
 public:
  // state: the caller's streaming state, or null for a call without one (then local,
  // empty bookkeeping is used and the expected block index starts at 0).
  BlockRecovery(const ModemConfig& config, bool streaming, StreamingState* state);
  BlockRecovery(const BlockRecovery&) = delete;
  BlockRecovery& operator=(const BlockRecovery&) = delete;

  // How sure the walk is that a slot holds a block copy.
  enum class SlotKind {
    Paired,   // between two preambles one copy length apart
    Virtual,  // batch mode: against a virtual preamble beyond the first or the last one
    Extra,    // where a missed preamble should have been, or before a message boundary
  };
  // One full slot: S rows of tone energies. Virtual and extra slots may hold no block at
  // all: when they fail they are neither counted nor kept for soft combining. An extra slot
  // that decodes releases its block but leaves the run of copies and the kept failed copies
  // alone, so that the pairing of failed copies for soft combining stays that of the paired
  // slots.
  // row: the slot's preamble row in this call's audio (without batch padding); without it
  // the slot is taken to hold the copy after the last slot's.
  void recover_slot(const dsp::Magnitudes& slot, SlotKind kind = SlotKind::Paired,
                    std::optional<std::int64_t> row = std::nullopt);
  // Two preambles that are no whole number of copy lengths apart, or a block index heard
  // again from its start: a new message starts.
  void message_boundary();
  // After the slot walk: releases what is ready (streaming with a state) or everything
  // held, logs the summary lines, and returns the bytes released by the call.
  // next_row: the row at which the next streaming call's audio starts.
  std::vector<std::uint8_t> finish(std::int64_t next_row = 0);

 private:
  // The order in which a slot tries the interleaver phases.
  std::array<std::size_t, 32> phase_order() const;
  std::optional<rs::DecodedBlock> decode_soft(const std::vector<double>& deinterleaved) const;
  // copy: which of the block's R copies this is (0 .. R - 1), from the phase it decoded under.
  void accept_copy(int index, int copy, const rs::DecodedBlock& block, bool extra);
  // Whether the copy continues a carried block (same payload, a later copy): then it is
  // consumed as a repeat. Any other accepted copy ends the carrying.
  bool continues_carried(int index, int copy, const std::vector<std::uint8_t>& payload);
  // Notes a copy heard for a block of this message; a copy numbered no higher than one
  // already heard means the block index started over: a message boundary comes first.
  void note_copy(int index, int copy);
  // A failed paired slot: placed (block and copy counted on from a decoded copy) or not;
  // adjacent when it lies one copy length after the slot before it.
  void failed_copy(std::vector<double> soft, const SlotPosition& place, bool adjacent);
  void drop_failed_copies();
  // Where a slot at row lies relative to the last slot: copy lengths after it (1 without a
  // row), and the block and copy it holds when the last slot's are known.
  SlotPosition place_slot(std::int64_t row, long& steps) const;
  // Sums the R kept copies (as copies 0 .. R-1 when their numbers are unknown) and decodes
  // the sum; true when a block came out.
  bool combine_copies();
  void emit_ready_blocks();
  void flush_unfinalised(const char* reason);

  const ModemConfig& config_;
  const bool streaming_;
  const bool has_state_;
  StreamingState local_;
  StreamingState& st_;
  const int repeats_;               // R
  const std::size_t phase_step_;    // max(1, 32 / R)
  const std::size_t code_bits_;     // 16 B + 12
  const std::size_t padded_bits_;   // code bits rounded up to the interleaver multiple
  const std::size_t message_bits_;  // 8 B

  const std::int64_t copy_rows_;  // L + S
  int expected_;                  // block index expected in the next slot
  int run_ = 0;                   // good single copies in a row since expected last advanced
  std::map<int, std::vector<std::uint8_t>> newly_finalised_;
  std::vector<std::uint8_t> out_;
  long long attempted_ = 0;
  long long decoded_ = 0;
  long long corrected_ = 0;
};

}  // namespace velkor::codec::detail

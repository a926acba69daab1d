#pragma once
// What the receiver core carries from one streaming decode call to the next. Owned by one
// receiver (StreamingRxDecoder); never used by two calls at once.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace velkor::codec {

// A block released with copies of it still to come (its later copies were cut off by a
// message boundary or the end of a session): the highest copy number heard, 0 .. R - 1, and
// its payload.
struct CarriedBlock {
  int last_copy = 0;
  std::vector<std::uint8_t> payload;
};

// Where the last slot of a message lay and which copy of which block it held (decoded, or
// counted on from the slot before it), so that failed copies are paired for soft combining
// by their place on air rather than by their order.
struct SlotPosition {
  bool known = false;
  bool anchored = false;  // traced back to a decoded copy; else block and copy are unknown
  int block = 0;
  int copy = 0;          // 0 .. R - 1
  std::int64_t row = 0;  // its preamble's symbol row, counted from the next call's first row
};

// A plain record; owners value-initialise it (empty, false, 0).
struct StreamingState {
  std::optional<double> offset_hz;  // cached coarse frequency offset
  bool session_ended;               // set by the core when a streaming call finds no preamble
  std::set<int> emitted;            // block indices already released in this message
  std::map<int, std::vector<std::uint8_t>> pending;    // first good copy, < block_repeats seen
  std::map<int, int> copy_counts;                      // good copies seen per pending block
  std::map<int, std::vector<std::uint8_t>> finalised;  // finished, held behind a pending index
  std::vector<std::vector<double>> soft_copies;        // soft bits of failed copies
  int next_block_index;                                // block index expected next
  // The next call's audio starts at a preamble that the last call found (it paired preambles
  // or stopped at a single one). Finding no preamble there is a missed detection, not the
  // end of the transmission.
  bool window_at_preamble;
  // The last call found no preamble where its audio started at one and let the session go
  // on; the next preamble found must continue that transmission.
  bool missed_at_start;
  // Highest copy number heard (0 .. R - 1, read off the interleaver phase) per block index of
  // the current message, pending or released. A copy numbered no higher than one already
  // heard is not a repeat: the same block index has started over, a new transmission.
  std::map<int, int> copies_heard;
  // Blocks of the message before the last boundary (or session end) that were released with
  // fewer than all their copies heard. A later-numbered copy with the same payload right
  // after the boundary is the rest of that block (a stall or a lost stretch split the
  // transmission), not a new one.
  std::map<int, CarriedBlock> carried;
  // The copy number of each kept failed copy (same order as soft_copies), all copies of
  // soft_copy_block; -1 while no copy of the message has decoded yet (the kept copies are
  // then the last consecutive failed slots, their block and copy numbers unknown).
  std::vector<int> soft_copy_numbers;
  int soft_copy_block;
  SlotPosition last_slot;
};

// Before pending blocks are released with the copies they have: records each as carried,
// since the rest of its copies may still follow (a stall, a lost stretch).
void carry_pending_blocks(StreamingState& state);

// Releases every block the state still holds, in index order, and empties the per-message
// maps (the emitted set, the offset, the session mark and the next index are kept). Pending
// blocks released here are carried, so that their remaining copies are known as repeats.
std::vector<std::uint8_t> flush_streaming_state(StreamingState& state);

}  // namespace velkor::codec

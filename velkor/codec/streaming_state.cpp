/*
 * Flushing joins the held blocks in ascending index order and clears the working maps, but leaves
 * carried and emitted filled.
 */
#include "velkor/codec/streaming_state.hpp"

namespace velkor::codec {

void carry_pending_blocks(StreamingState& state) {
  for (const auto& [index, payload] : state.pending) {
    const auto heard = state.copies_heard.find(index);
    // A pending block with no copies_heard entry is not carried.
    if (heard != state.copies_heard.end()) {
      state.carried[index] = CarriedBlock{heard->second, payload};
    }
  }
}

std::vector<std::uint8_t> flush_streaming_state(StreamingState& state) {
  // Finished blocks first; a pending block goes out with the first good copy it has.
  std::map<int, std::vector<std::uint8_t>> held = state.finalised;
  // Has to run before pending is cleared below.
  carry_pending_blocks(state);
  // emplace keeps an existing entry, so a finalised payload wins over a pending one.
  for (const auto& [index, payload] : state.pending) held.emplace(index, payload);

  std::vector<std::uint8_t> out;
  for (const auto& [index, payload] : held) {
    // With 0 already emitted and 0 and 1 held, only block 1 is appended.
    if (state.emitted.insert(index).second) out.insert(out.end(), payload.begin(), payload.end());
  }
  state.finalised.clear();
  state.pending.clear();
  state.copy_counts.clear();
  state.soft_copies.clear();
  state.soft_copy_numbers.clear();
  state.last_slot = SlotPosition{};
  return out;
}

}  // namespace velkor::codec

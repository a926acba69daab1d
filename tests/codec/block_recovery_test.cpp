// Block recovery from slot energies: phase order, header checks, repeat counting, soft
// combining, release order and the per-message bookkeeping. Slots are built as ideal
// tone energies (all of each row in the tone sent), or with chosen rows blanked.
#include "velkor/codec/block_recovery.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/block_symbols.hpp"
#include "support/log_capture.hpp"
#include "support/preset_config.hpp"

namespace velkor::codec::detail {
namespace {

using test::LogCapture;
using test::preset_config;
using test::PresetOverrides;

const std::string kDecode = "velkor.decode";

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The S x T energies of one received copy: block `index` carrying `payload`, sent under
// `phase`, each row all in its tone. Rows in [blank_from, blank_to) are zero (lost).
dsp::Magnitudes slot_for(const ModemConfig& config, int index,
                         const std::vector<std::uint8_t>& payload, std::size_t phase,
                         std::size_t blank_from = 0, std::size_t blank_to = 0) {
  // Ideal energies: the row for slot symbol r holds 1.0 at column symbols[r] and 0.0 elsewhere, so
  // with 4 tones and symbol 2 a row reads 0, 0, 1, 0. A blanked row stays all zero and favours no
  // tone. The blank range is half-open, and its default of 0 to 0 loses nothing.
  const std::vector<int> symbols = test::block_copy_symbols(config, index, payload, phase);
  dsp::Magnitudes m;
  m.rows = symbols.size();
  m.cols = static_cast<std::size_t>(config.waveform.num_tones);
  m.values.assign(m.rows * m.cols, 0.0);
  for (std::size_t r = 0; r < m.rows; ++r) {
    if (r >= blank_from && r < blank_to) continue;
    m.values[r * m.cols + static_cast<std::size_t>(symbols[r])] = 1.0;
  }
  return m;
}

TEST(CandidatePhases, NearestTheExpectedPhaseFirst) {
  // Candidates fan out from the expected phase by growing distance, the higher neighbour before
  // the lower one, modulo 32.
  const auto p = candidate_phases(0);
  const std::array<std::size_t, 32> expected{0,  1,  31, 2,  30, 3,  29, 4,  28, 5,  27,
                                             6,  26, 7,  25, 8,  24, 9,  23, 10, 22, 11,
                                             21, 12, 20, 13, 19, 14, 18, 15, 17, 16};
  EXPECT_EQ(p, expected);
  // Expected values outside 0 to 31 wrap: 33 becomes 1 and -1 becomes 31. From 20 the last
  // candidate is the opposite phase, 20 + 16 = 36, which is 4.
  EXPECT_EQ(candidate_phases(33), candidate_phases(1));
  EXPECT_EQ(candidate_phases(-1)[0], 31u);
  EXPECT_EQ(candidate_phases(-1)[1], 0u);
  EXPECT_EQ(candidate_phases(-1)[2], 30u);
  EXPECT_EQ(candidate_phases(20)[31], 4u);
}

TEST(BlockPayload, LengthByteIsClippedToTheMessage) {
  // The first of three header bytes is the payload length. A length of 2 drops the trailing 'c'; a
  // length of 9 with two bytes present yields just those two.
  EXPECT_EQ(block_payload({2, 0, 0, 'a', 'b', 'c'}), bytes_of("ab"));
  EXPECT_EQ(block_payload({9, 0, 0, 'a', 'b'}), bytes_of("ab"));
  EXPECT_EQ(block_payload({0, 0, 0, 'a'}), std::vector<std::uint8_t>{});
}

class Recovery : public ::testing::Test {
 protected:
  LogCapture log_;
  // With R = 1 a single good copy completes a block; with R = 2 a block waits for a second.
  // Throughout these tests copy k of block i travels under phase (i + 16k) mod 32, so block 3 uses
  // 3 and then 19.
  const ModemConfig r1_ = preset_config(300.0, 4, PresetOverrides{1});
  const ModemConfig r2_ = preset_config(300.0, 4);  // R = 2, step 16
};

TEST_F(Recovery, OneRepeatFinishesEveryBlockAtOnce) {
  BlockRecovery rec(r1_, false, nullptr);
  rec.recover_slot(slot_for(r1_, 0, bytes_of("abc"), 0));
  rec.recover_slot(slot_for(r1_, 1, bytes_of("de"), 1));
  EXPECT_EQ(rec.finish(), bytes_of("abcde"));
  EXPECT_TRUE(log_.contains(kDecode, "slots: 2 attempted, 2 decoded; 5 bytes emitted"));
  EXPECT_TRUE(log_.starting_with(kDecode, "flushing").empty());
}

TEST_F(Recovery, SecondCopyIsFoundUnderItsOwnPhase) {
  StreamingState state{};
  BlockRecovery rec(r2_, true, &state);
  rec.recover_slot(slot_for(r2_, 0, bytes_of("x"), 0));
  rec.recover_slot(slot_for(r2_, 0, bytes_of("x"), 16));
  rec.recover_slot(slot_for(r2_, 1, bytes_of("y"), 1));
  // In streaming mode finish() leaves a block that is short of copies in the state instead of
  // flushing it.
  EXPECT_EQ(rec.finish(), bytes_of("x"));  // block 1 still collects its second copy
  EXPECT_EQ(state.next_block_index, 1);
  EXPECT_EQ(state.pending.at(1), bytes_of("y"));
  EXPECT_EQ(state.copy_counts.at(1), 1);
  EXPECT_EQ(state.emitted, (std::set<int>{0}));
}

TEST_F(Recovery, StreamingHoldsAFinishedBlockBehindALowerPendingOne) {
  StreamingState state{};
  {
    // Each scope builds a new BlockRecovery on the same state, as successive streaming calls
    // would, so whatever survives between them must live in the state.
    BlockRecovery rec(r2_, true, &state);
    rec.recover_slot(slot_for(r2_, 2, bytes_of("two"), 2));  // block 2: one copy
    rec.recover_slot(slot_for(r2_, 3, bytes_of("three"), 3));
    rec.recover_slot(slot_for(r2_, 3, bytes_of("three"), 19));
    // Block 3 has both copies but waits for block 2, which has been seen and is incomplete. Blocks
    // 0 and 1 were never seen and hold nothing back.
    EXPECT_TRUE(rec.finish().empty());
  }
  EXPECT_EQ(state.finalised.at(3), bytes_of("three"));
  {
    BlockRecovery rec(r2_, true, &state);
    rec.recover_slot(slot_for(r2_, 2, bytes_of("two"), 18));
    EXPECT_EQ(rec.finish(), bytes_of("twothree"));
  }
  EXPECT_TRUE(state.finalised.empty());
  EXPECT_EQ(state.emitted, (std::set<int>{2, 3}));
}

TEST_F(Recovery, BatchReleasesSingleCopiesAtTheEnd) {
  BlockRecovery rec(r2_, false, nullptr);
  rec.recover_slot(slot_for(r2_, 0, bytes_of("a"), 0));
  rec.recover_slot(slot_for(r2_, 1, bytes_of("b"), 1));
  rec.recover_slot(slot_for(r2_, 1, bytes_of("b"), 17));
  EXPECT_EQ(rec.finish(), bytes_of("ab"));
  // Only block 0 counts as unfinalised. Block 1 had both copies and was merely waiting behind it.
  EXPECT_TRUE(log_.contains(kDecode, "flushing 1 unfinalised block(s) (batch mode end)"));
}

TEST_F(Recovery, IndexThatDoesNotFitThePhaseIsAFailedSlot) {
  BlockRecovery rec(r1_, false, nullptr);
  // Block 5 sent under phase 7: it decodes under 7, but phase 7 never carries block 5.
  rec.recover_slot(slot_for(r1_, 5, bytes_of("no"), 7));
  EXPECT_TRUE(rec.finish().empty());
  EXPECT_TRUE(log_.contains(kDecode, "1 slot(s) failed CRC/RS -- copies elsewhere may recover"));
  EXPECT_TRUE(log_.contains(kDecode, "slots: 1 attempted, 0 decoded; 0 bytes emitted"));
}

TEST_F(Recovery, LateRepeatCountsAsDecodedAndReleasesNothing) {
  StreamingState state{};
  state.emitted = {4};
  state.next_block_index = 4;
  BlockRecovery rec(r2_, true, &state);
  // Phase 20 is the second copy of block 4 (4 + 16), which the state already lists as emitted.
  rec.recover_slot(slot_for(r2_, 4, bytes_of("old"), 20));
  EXPECT_TRUE(rec.finish().empty());
  EXPECT_TRUE(state.pending.empty());
  EXPECT_TRUE(log_.contains(kDecode, "slots: 1 attempted, 1 decoded; 0 bytes emitted"));
}

TEST_F(Recovery, EmptyBlockIsMarkedEmitted) {
  StreamingState state{};
  BlockRecovery rec(r1_, true, &state);
  rec.recover_slot(slot_for(r1_, 0, {}, 0));
  EXPECT_TRUE(rec.finish().empty());
  // No bytes come out, so the state is the only evidence that the block was completed and the next
  // index moved on.
  EXPECT_EQ(state.emitted, (std::set<int>{0}));
  EXPECT_EQ(state.next_block_index, 1);
}

// Each copy alone has 60% of its rows lost (beyond what the code can bear); the two lost
// stretches overlap on the air but, after de-interleaving under different phases, rarely on
// the same code bit, so the sum decodes.
TEST_F(Recovery, TwoCopiesTooDamagedAloneDecodeCombined) {
  const std::size_t s = r2_.block_symbol_length();
  BlockRecovery rec(r2_, false, nullptr);
  rec.recover_slot(slot_for(r2_, 0, bytes_of("first"), 0));
  rec.recover_slot(slot_for(r2_, 0, bytes_of("first"), 16));
  // With s = 100 this copy loses rows 0 to 59 and the next loses 40 to 99, so only rows 40 to 59
  // are missing from both.
  rec.recover_slot(slot_for(r2_, 1, bytes_of("weak"), 1, 0, s * 6 / 10));
  rec.recover_slot(slot_for(r2_, 1, bytes_of("weak"), 17, s * 4 / 10, s));
  rec.recover_slot(slot_for(r2_, 2, bytes_of("after"), 2));
  rec.recover_slot(slot_for(r2_, 2, bytes_of("after"), 18));
  EXPECT_EQ(rec.finish(), bytes_of("firstweakafter"));
  EXPECT_TRUE(log_.contains(kDecode, "1 slot(s) failed CRC/RS -- copies elsewhere may recover"));
  // The first "weak" slot stays a failure; the second counts as decoded through the sum, giving 5
  // of 6. The bytes are 5 + 4 + 5 = 14. No flush follows, so the combined decode finished block 1
  // although neither copy decoded alone.
  EXPECT_TRUE(log_.contains(kDecode, "slots: 6 attempted, 5 decoded; 14 bytes emitted"));
  EXPECT_TRUE(log_.starting_with(kDecode, "flushing").empty());
}

TEST_F(Recovery, FailedCopiesAreKeptAcrossCallsAndDroppedByAGoodOne) {
  const std::size_t s = r2_.block_symbol_length();
  StreamingState state{};
  {
    BlockRecovery rec(r2_, true, &state);
    rec.recover_slot(slot_for(r2_, 0, bytes_of("z"), 0, 0, s));  // nothing left of it
    rec.finish();
  }
  EXPECT_EQ(state.soft_copies.size(), 1u);
  {
    BlockRecovery rec(r2_, true, &state);
    rec.recover_slot(slot_for(r2_, 0, bytes_of("z"), 16));
    rec.finish();
  }
  EXPECT_TRUE(state.soft_copies.empty());
  // The blanked copy doesn't count towards R = 2, so after one good copy the block is still
  // pending.
  EXPECT_EQ(state.pending.at(0), bytes_of("z"));
}

TEST_F(Recovery, MessageBoundaryReleasesAndRestartsTheIndices) {
  BlockRecovery rec(r2_, true, nullptr);
  rec.recover_slot(slot_for(r2_, 0, bytes_of("m1"), 0));
  // The boundary releases block 0 with one copy even in streaming mode. It also forgets that index
  // 0 was emitted; otherwise the "m2" slots would pass for late repeats. "m2" needs both copies
  // because the streaming finish() would not flush a single one.
  rec.message_boundary();
  rec.recover_slot(slot_for(r2_, 0, bytes_of("m2"), 0));
  rec.recover_slot(slot_for(r2_, 0, bytes_of("m2"), 16));
  EXPECT_EQ(rec.finish(), bytes_of("m1m2"));
  EXPECT_TRUE(log_.contains(kDecode, "flushing 1 unfinalised block(s) (message boundary)"));
}

}  // namespace
}  // namespace velkor::codec::detail

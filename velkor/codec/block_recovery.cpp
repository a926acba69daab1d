#include "velkor/codec/block_recovery.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "velkor/dsp/demodulator.hpp"
#include "velkor/fec/convolutional.hpp"
#include "velkor/interleaver/interleaver.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/rs/bits.hpp"

namespace velkor::codec::detail {

namespace {

constexpr std::size_t kHeaderBytes = 3;
constexpr int kPhases = 32;

std::size_t codeword_bytes(const ModemConfig& config) {
  const rs::BlockConfig& c = config.block_codec->config;
  return static_cast<std::size_t>(c.data_bytes) + static_cast<std::size_t>(c.parity_bytes) +
         (c.crc_enabled ? 4u : 0u);
}

int header_index(const std::vector<std::uint8_t>& message) {
  return static_cast<int>(message[1]) * 256 + static_cast<int>(message[2]);
}

}  // namespace

const std::string& decode_log_name() {
  static const std::string name = "velkor.decode";
  return name;
}

std::array<std::size_t, 32> candidate_phases(int expected) {
  std::array<std::size_t, 32> phases{};
  const int c = ((expected % kPhases) + kPhases) % kPhases;
  std::size_t n = 0;
  phases[n++] = static_cast<std::size_t>(c);
  for (int i = 1; n < phases.size(); ++i) {
    phases[n++] = static_cast<std::size_t>((c + i) % kPhases);
    if (n < phases.size()) phases[n++] = static_cast<std::size_t>((c - i + kPhases) % kPhases);
  }
  return phases;
}

std::vector<std::uint8_t> block_payload(const std::vector<std::uint8_t>& message) {
  if (message.size() < kHeaderBytes) return {};
  const std::size_t n = std::min<std::size_t>(message[0], message.size() - kHeaderBytes);
  return std::vector<std::uint8_t>(message.begin() + kHeaderBytes,
                                   message.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + n));
}

BlockRecovery::BlockRecovery(const ModemConfig& config, bool streaming, StreamingState* state)
    : config_(config),
      streaming_(streaming),
      has_state_(state != nullptr),
      local_{},
      st_(state != nullptr ? *state : local_),
      repeats_(std::max(1, config.block_repeats)),
      phase_step_(std::max<std::size_t>(1, kPhases / static_cast<std::size_t>(repeats_))),
      code_bits_(16 * codeword_bytes(config) + 12),
      padded_bits_(round_up_multiple(code_bits_,
                                     static_cast<std::size_t>(config.interleaver_config.rows) *
                                         static_cast<std::size_t>(config.interleaver_config.cols))),
      message_bits_(8 * codeword_bytes(config)),
      copy_rows_(32 + static_cast<std::int64_t>(config.block_symbol_length())),
      expected_(state != nullptr ? state->next_block_index : 0) {}

SlotPosition BlockRecovery::place_slot(std::int64_t row, long& steps) const {
  const SlotPosition& last = st_.last_slot;
  SlotPosition place{true, false, 0, 0, row};
  steps = 0;
  if (!last.known) return place;
  steps = std::lround(static_cast<double>(row - last.row) / static_cast<double>(copy_rows_));
  steps = std::max(1L, steps);
  if (!last.anchored) return place;
  const long copy = last.copy + steps;
  place.anchored = true;
  place.block = last.block + static_cast<int>(copy / repeats_);
  place.copy = static_cast<int>(copy % repeats_);
  return place;
}

void BlockRecovery::drop_failed_copies() {
  st_.soft_copies.clear();
  st_.soft_copy_numbers.clear();
}

std::optional<rs::DecodedBlock> BlockRecovery::decode_soft(
    const std::vector<double>& deinterleaved) const {
  return config_.block_codec->decode(bits_to_bytes_msb(fec::decode(deinterleaved, message_bits_)));
}

void BlockRecovery::recover_slot(const dsp::Magnitudes& slot, SlotKind kind,
                                 std::optional<std::int64_t> row) {
  ++attempted_;
  long steps = 0;
  const SlotPosition place = place_slot(row ? *row : st_.last_slot.row + copy_rows_, steps);
  std::vector<double> soft = dsp::soft_bits_from_magnitudes(slot, config_.waveform.num_tones);

  // Phases nearest the expected block first; the first phase that decodes wins. A copy too
  // short for the de-interleaver (never the case for a full slot) fails under every phase.
  std::optional<rs::DecodedBlock> block;
  std::size_t phase = 0;
  if (soft.size() >= padded_bits_) {
    for (const std::size_t p : phase_order()) {
      block = decode_soft(
          interleaver::deinterleave_soft(soft, config_.interleaver_config, code_bits_, p));
      if (block) {
        phase = p;
        break;
      }
    }
  }

  // The header index must be one this phase can carry: copy j of block idx goes out under
  // phase (idx + j * step) mod 32.
  if (block && block->payload.size() >= kHeaderBytes) {
    const int index = header_index(block->payload);
    for (int j = 0; j < repeats_; ++j) {
      const std::size_t expected_phase =
          (static_cast<std::size_t>(index) + static_cast<std::size_t>(j) * phase_step_) %
          static_cast<std::size_t>(kPhases);
      if (expected_phase == phase) {
        accept_copy(index, j, *block, kind == SlotKind::Extra);
        st_.last_slot = SlotPosition{true, true, index, j, place.row};
        return;
      }
    }
  }
  // A virtual slot that fails may have held nothing: its place says nothing of the next one.
  if (kind == SlotKind::Virtual) {
    --attempted_;
    return;
  }
  st_.last_slot = place;
  if (kind == SlotKind::Extra) {
    --attempted_;
    return;
  }
  failed_copy(std::move(soft), place, steps == 1);
}

std::array<std::size_t, 32> BlockRecovery::phase_order() const {
  // The phases of the expected block's copies come first, the copy that follows the run of
  // good copies leading: on a clean stream the first phase tried decodes. Then the rest, in
  // the order of candidate_phases. The first phase that decodes wins either way; only the
  // work done before it changes.
  std::array<std::size_t, 32> order{};
  std::array<bool, 32> listed{};
  std::size_t n = 0;
  const int base = ((expected_ % kPhases) + kPhases) % kPhases;
  for (int i = 0; i < repeats_ && n < order.size(); ++i) {
    const int copy = (run_ + i) % repeats_;
    const auto phase =
        static_cast<std::size_t>((base + copy * static_cast<int>(phase_step_)) % kPhases);
    if (listed[phase]) continue;
    listed[phase] = true;
    order[n++] = phase;
  }
  for (const std::size_t phase : candidate_phases(expected_)) {
    if (!listed[phase]) order[n++] = phase;
  }
  return order;
}

bool BlockRecovery::continues_carried(int index, int copy,
                                      const std::vector<std::uint8_t>& payload) {
  if (st_.carried.empty()) return false;
  const auto it = st_.carried.find(index);
  if (it == st_.carried.end() || copy <= it->second.last_copy || it->second.payload != payload) {
    st_.carried.clear();
    return false;
  }
  log_message(decode_log_name(), LogLevel::Debug, "block ", index, " copy ", copy,
              ": the rest of a block released before the boundary");
  if (copy + 1 >= repeats_) {
    st_.carried.erase(it);
  } else {
    it->second.last_copy = copy;
  }
  return true;
}

void BlockRecovery::note_copy(int index, int copy) {
  const auto heard = st_.copies_heard.find(index);
  if (heard != st_.copies_heard.end() && copy <= heard->second) {
    log_message(decode_log_name(), LogLevel::Debug, "block ", index, " copy ", copy,
                " heard again: a new transmission starts");
    message_boundary();
  }
  int& last = st_.copies_heard[index];
  last = std::max(last, copy);
}

void BlockRecovery::accept_copy(int index, int copy, const rs::DecodedBlock& block, bool extra) {
  std::vector<std::uint8_t> payload = block_payload(block.payload);
  if (!continues_carried(index, copy, payload)) {
    note_copy(index, copy);
    if (st_.emitted.count(index) == 0) {
      // The first good copy is the one kept; the block is finished on its R-th good copy.
      auto it = st_.pending.emplace(index, std::move(payload)).first;
      int& count = st_.copy_counts[index];
      ++count;
      if (count >= repeats_) {
        newly_finalised_[index] = std::move(it->second);
        st_.pending.erase(it);
        st_.copy_counts.erase(index);
      }
    }
  }
  ++decoded_;
  corrected_ += block.corrected;
  if (extra) return;
  drop_failed_copies();
  ++run_;
  if (run_ >= repeats_) {
    run_ = 0;
    expected_ = index + 1;
  } else {
    expected_ = index;
  }
}

void BlockRecovery::failed_copy(std::vector<double> soft, const SlotPosition& place,
                                bool adjacent) {
  if (repeats_ == 1) return;
  const int copy = place.anchored ? place.copy : -1;
  const bool same_kind =
      st_.soft_copy_numbers.empty() || (st_.soft_copy_numbers.back() < 0) == (copy < 0);
  if (!same_kind) drop_failed_copies();
  if (place.anchored) {
    // Copies of one block are combined, each under its own phase; a copy of another block
    // starts over.
    if (!st_.soft_copies.empty() && st_.soft_copy_block != place.block) drop_failed_copies();
    for (const int kept : st_.soft_copy_numbers) {
      if (kept == copy) return;  // cannot happen on air; the first is kept
    }
    st_.soft_copy_block = place.block;
    st_.soft_copies.push_back(std::move(soft));
    st_.soft_copy_numbers.push_back(copy);
    if (st_.soft_copies.size() >= static_cast<std::size_t>(repeats_)) {
      combine_copies();
      drop_failed_copies();
    }
    return;
  }
  // No copy of this message has decoded yet, so nothing tells which slot begins a block:
  // every R consecutive failed slots are tried as one block, the oldest giving way to the
  // next slot when they are not.
  if (!adjacent) drop_failed_copies();
  st_.soft_copies.push_back(std::move(soft));
  st_.soft_copy_numbers.push_back(-1);
  if (st_.soft_copies.size() > static_cast<std::size_t>(repeats_)) {
    st_.soft_copies.erase(st_.soft_copies.begin());
    st_.soft_copy_numbers.erase(st_.soft_copy_numbers.begin());
  }
  if (st_.soft_copies.size() == static_cast<std::size_t>(repeats_) && combine_copies()) {
    drop_failed_copies();
  }
}

bool BlockRecovery::combine_copies() {
  // The kept copies are copies 0..R-1 of one block (their numbers kept beside them): copy i
  // of a block whose base phase is b went out under phase (i * step + b) mod 32. Their
  // de-interleaved soft values are summed (equal-gain combining) and decoded once per
  // candidate base, the base of the block their place says first.
  const std::size_t copies = static_cast<std::size_t>(repeats_);
  bool long_enough = true;
  for (std::size_t i = 0; i < copies; ++i) {
    if (st_.soft_copies[i].size() < padded_bits_) long_enough = false;
  }
  if (long_enough) {
    std::vector<double> sum(code_bits_);
    const bool placed = st_.soft_copy_numbers[0] >= 0;
    for (const std::size_t base : candidate_phases(placed ? st_.soft_copy_block : expected_)) {
      std::fill(sum.begin(), sum.end(), 0.0);
      for (std::size_t i = 0; i < copies; ++i) {
        const auto copy = placed ? static_cast<std::size_t>(st_.soft_copy_numbers[i]) : i;
        const std::vector<double> d = interleaver::deinterleave_soft(
            st_.soft_copies[i], config_.interleaver_config, code_bits_,
            (copy * phase_step_ + base) % static_cast<std::size_t>(kPhases));
        for (std::size_t b = 0; b < code_bits_; ++b) sum[b] += d[b];
      }
      const std::optional<rs::DecodedBlock> block = decode_soft(sum);
      if (!block || block->payload.size() < kHeaderBytes) continue;
      const int index = header_index(block->payload);
      if (static_cast<std::size_t>(index % kPhases) != base) continue;

      // The sum holds every copy: none of this block is still to come.
      std::vector<std::uint8_t> payload = block_payload(block->payload);
      if (!continues_carried(index, repeats_ - 1, payload)) {
        note_copy(index, repeats_ - 1);
        if (st_.emitted.count(index) == 0) {
          newly_finalised_[index] = std::move(payload);
          st_.pending.erase(index);
          st_.copy_counts.erase(index);
        }
      }
      ++decoded_;
      corrected_ += block->corrected;
      expected_ = index + 1;
      run_ = 0;
      st_.last_slot.anchored = true;
      st_.last_slot.block = index;
      st_.last_slot.copy = repeats_ - 1;
      return true;
    }
  }
  return false;
}

void BlockRecovery::emit_ready_blocks() {
  for (auto& entry : st_.finalised) newly_finalised_.emplace(entry.first, std::move(entry.second));
  st_.finalised.clear();

  // A finished block waits (streaming) only behind a lower index that still collects copies.
  const int limit = (streaming_ && !st_.pending.empty()) ? st_.pending.begin()->first : INT_MAX;
  for (auto& [index, payload] : newly_finalised_) {
    if (index < limit) {
      if (st_.emitted.insert(index).second) out_.insert(out_.end(), payload.begin(), payload.end());
    } else {
      st_.finalised[index] = std::move(payload);
    }
  }
  newly_finalised_.clear();
}

void BlockRecovery::flush_unfinalised(const char* reason) {
  if (!st_.pending.empty()) {
    log_message(decode_log_name(), LogLevel::Debug, "flushing ", st_.pending.size(),
                " unfinalised block(s) (", reason, ")");
    for (auto& entry : st_.pending) newly_finalised_.emplace(entry.first, std::move(entry.second));
  }
  st_.pending.clear();
  st_.copy_counts.clear();
  emit_ready_blocks();
}

void BlockRecovery::message_boundary() {
  carry_pending_blocks(st_);
  flush_unfinalised("message boundary");
  st_.emitted.clear();
  st_.copies_heard.clear();
  drop_failed_copies();
  st_.last_slot = SlotPosition{};
  expected_ = 0;
  run_ = 0;
}

std::vector<std::uint8_t> BlockRecovery::finish(std::int64_t next_row) {
  st_.last_slot.row -= next_row;
  if (streaming_ && has_state_) {
    emit_ready_blocks();
    st_.next_block_index = expected_;
  } else {
    flush_unfinalised("batch mode end");
  }
  if (corrected_ > 0) {
    log_message(decode_log_name(), LogLevel::Warning, "RS corrected ", corrected_,
                " byte-symbol(s) total");
  }
  if (attempted_ - decoded_ > 0) {
    log_message(decode_log_name(), LogLevel::Error, attempted_ - decoded_,
                " slot(s) failed CRC/RS -- copies elsewhere may recover");
  }
  log_message(decode_log_name(), LogLevel::Debug, "slots: ", attempted_, " attempted, ", decoded_,
              " decoded; ", out_.size(), " bytes emitted");
  return std::move(out_);
}

}  // namespace velkor::codec::detail

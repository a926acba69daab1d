#include "velkor/streaming/streaming_rx_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "velkor/codec/decoder.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::streaming {
namespace {

const std::string& log_name() {
  static const std::string name = "velkor.streaming";
  return name;
}

// The audio window: at least 60 s, else three times the air time of sync_every_blocks blocks
// with all their copies plus one preamble (32 symbols).
std::uint64_t compute_buffer_cap(const codec::ModemConfig& config, int sample_rate) {
  const std::uint64_t symbols = static_cast<std::uint64_t>(config.sync_every_blocks) *
                                    static_cast<std::uint64_t>(config.block_symbol_length()) *
                                    static_cast<std::uint64_t>(config.block_repeats) +
                                32u;
  const double quotient = static_cast<double>(symbols) / config.waveform.baud;
  double seconds = 60.0;
  if (!std::isnan(quotient)) seconds = std::max(60.0, 3.0 * quotient);
  return static_cast<std::uint64_t>(static_cast<double>(sample_rate) * seconds);
}

double dbfs(double value) {
  return value > 0.0 ? 20.0 * std::log10(value) : -std::numeric_limits<double>::infinity();
}

}  // namespace

StreamingRxDecoder::StreamingRxDecoder(const codec::ModemConfig& config, ByteSink on_bytes)
    : config_(config),
      on_bytes_(std::move(on_bytes)),
      sample_rate_(static_cast<int>(std::lround(config_.waveform.sample_rate))),
      buffer_cap_(compute_buffer_cap(config_, sample_rate_)) {}

void StreamingRxDecoder::buffer(const float* samples, std::size_t count) {
  std::vector<float> chunk(samples, samples + count);
  std::lock_guard<std::mutex> lock(mutex_);
  chunks_.push_back(std::move(chunk));
  end_sample_.store(end_sample_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

bool StreamingRxDecoder::push(const float* samples, std::size_t count) {
  buffer(samples, count);
  const bool progressed = try_emit();
  // A streaming step that found no preamble after a transmission ends the session; the next
  // transmission in the same stream numbers its blocks from 0 again.
  on_session_end();
  return progressed;
}

std::size_t StreamingRxDecoder::total_buffered() const {
  return static_cast<std::size_t>(end_sample_.load(std::memory_order_relaxed));
}

void StreamingRxDecoder::copy_chunks_locked(std::uint64_t skip, std::vector<float>& out) const {
  out.clear();
  for (const auto& chunk : chunks_) {
    if (skip >= chunk.size()) {
      skip -= chunk.size();
      continue;
    }
    out.insert(out.end(), chunk.begin() + static_cast<std::ptrdiff_t>(skip), chunk.end());
    skip = 0;
  }
}

bool StreamingRxDecoder::try_emit() {
  // One block copy plus 64 symbols must lie past the decode position.
  const auto need = static_cast<std::uint64_t>(
      (static_cast<double>(config_.block_symbol_length() + 64) / config_.waveform.baud) *
      sample_rate_);
  std::uint64_t base;
  std::uint64_t skip;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (chunks_.empty()) return false;
    const std::uint64_t end = total_buffered();
    if (end - decode_position_ < need) return false;
    // Listening to noise: the last step found nothing to start on, so one more second of
    // audio is worth a look, not every poll's tenth.
    if (end < idle_until_) return false;
    base = base_sample_;
    skip = decode_position_ >= base ? decode_position_ - base : 0;
    // At least one second must remain past the decode position. Tested before the copy,
    // which would be discarded otherwise.
    const std::uint64_t length = end - base;
    if (skip >= length || length - skip < static_cast<std::uint64_t>(sample_rate_)) return false;
    // The receiver core never looks before the decode position, so the copy starts there.
    copy_chunks_locked(skip, window_);
  }
  // The decode marks the blocks it releases as emitted; should it fail or the sink refuse
  // them, the state goes back to what it was, so that decoding the same audio again
  // (decode_position_ has not moved) releases the same payload again.
  codec::StreamingState before = state_;
  const codec::DecodeResult result = decode_window(true, before);
  const bool progressed = !result.payload.empty() || result.consumed_samples != 0;
  deliver(result.payload, before);
  decode_position_ = base + skip + result.consumed_samples;
  const bool listening =
      result.payload.empty() && !state_.offset_hz.has_value() && !state_.window_at_preamble;
  idle_until_ =
      listening ? base + skip + window_.size() + static_cast<std::uint64_t>(sample_rate_) : 0;

  std::lock_guard<std::mutex> lock(mutex_);
  while (!chunks_.empty() && base_sample_ + chunks_.front().size() <= decode_position_) {
    base_sample_ += chunks_.front().size();
    chunks_.pop_front();
  }
  // Keep at most buffer_cap_ samples, even undecoded ones, so endless input has fixed memory.
  while (!chunks_.empty() && total_buffered() - base_sample_ > buffer_cap_) {
    const std::uint64_t excess = total_buffered() - base_sample_ - buffer_cap_;
    std::vector<float>& oldest = chunks_.front();
    if (oldest.size() > excess) {
      oldest.erase(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(excess));
      base_sample_ += excess;
    } else {
      base_sample_ += oldest.size();
      chunks_.pop_front();
    }
    if (decode_position_ < base_sample_) decode_position_ = base_sample_;
  }
  return progressed;
}

void StreamingRxDecoder::write_out(const std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) on_bytes_(bytes);
}

codec::DecodeResult StreamingRxDecoder::decode_window(bool streaming,
                                                      codec::StreamingState& before) {
  try {
    return codec::decode(window_.data(), window_.size(), config_, streaming, &state_);
  } catch (...) {
    state_ = std::move(before);
    throw;
  }
}

void StreamingRxDecoder::deliver(const std::vector<std::uint8_t>& bytes,
                                 codec::StreamingState& before) {
  if (bytes.empty()) return;
  try {
    on_bytes_(bytes);
  } catch (...) {
    state_ = std::move(before);
    throw;
  }
}

void StreamingRxDecoder::on_session_end() {
  if (!state_.session_ended) return;
  state_.session_ended = false;
  state_.emitted.clear();
  state_.copies_heard.clear();
}

void StreamingRxDecoder::drain() {
  while (try_emit()) {
  }
  std::uint64_t base;
  std::uint64_t length;
  std::size_t copied_chunks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    base = base_sample_;
    length = total_buffered() - base;
    const std::uint64_t skip = decode_position_ >= base ? decode_position_ - base : 0;
    copy_chunks_locked(std::min(skip, length), window_);
    copied_chunks = chunks_.size();
  }
  // The tail, whatever its length, in batch mode (which also releases what it decodes).
  // A sink that refuses leaves the state and the buffer as they were: the next push or
  // drain delivers the same bytes again.
  codec::StreamingState before = state_;
  if (!window_.empty()) {
    deliver(decode_window(false, before).payload, before);
  }
  before = state_;
  deliver(codec::flush_streaming_state(state_), before);
  // The input has ended: what comes next is a new reception, whose block indices start at 0
  // again and whose frequency offset is its own, so the session ends here as it does when a
  // streaming step finds no preamble.
  state_.offset_hz.reset();
  state_.next_block_index = 0;
  state_.window_at_preamble = false;
  state_.missed_at_start = false;
  state_.carried.clear();
  idle_until_ = 0;
  state_.session_ended = true;
  on_session_end();

  // Drop exactly the chunks decoded above; one that a producer appended meanwhile stays and
  // is decoded from its first sample by the next step.
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < copied_chunks; ++i) chunks_.pop_front();
  base_sample_ = base + length;
}

void StreamingRxDecoder::log_audio_level() const {
  if (!Logger::enabled(LogLevel::Info)) return;
  const auto second = static_cast<std::size_t>(sample_rate_);
  std::vector<float> recent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t gathered = 0;
    auto first = chunks_.end();
    while (first != chunks_.begin() && gathered < second) {
      --first;
      gathered += first->size();
    }
    recent.reserve(gathered);
    for (auto it = first; it != chunks_.end(); ++it) {
      recent.insert(recent.end(), it->begin(), it->end());
    }
  }
  const std::size_t start = recent.size() > second ? recent.size() - second : 0;
  double peak = 0.0;
  double sum_squares = 0.0;
  for (std::size_t i = start; i < recent.size(); ++i) {
    const double v = recent[i];
    peak = std::max(peak, std::fabs(v));
    sum_squares += v * v;
  }
  const std::size_t n = recent.size() - start;
  const double rms = n > 0 ? std::sqrt(sum_squares / static_cast<double>(n)) : 0.0;
  log_message(log_name(), LogLevel::Info, "audio: peak ", dbfs(peak), " dBFS, rms ", dbfs(rms),
              " dBFS");
}

}  // namespace velkor::streaming

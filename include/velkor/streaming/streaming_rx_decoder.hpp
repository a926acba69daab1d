#pragma once
// Push-style receiver: producers append sample chunks of any size; the consumer repeatedly
// asks it to decode what has accumulated. Keeps a bounded window of audio and carries the
// receiver core's streaming state from one decode call to the next.
//
// Threads: buffer() and push()'s buffering half may run on any producer thread (a capture
// thread, or the caller's); they take only the decoder's mutex, and only to append one chunk.
// try_emit, drain, on_session_end, log_audio_level and push are consumer calls: one consumer
// thread at a time. on_bytes always runs on the consumer's thread, with no lock held.
// total_buffered takes no lock and is meant for the consumer thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "velkor/callbacks.hpp"
#include "velkor/codec/decoder.hpp"
#include "velkor/codec/modem_config.hpp"
#include "velkor/codec/streaming_state.hpp"

namespace velkor::streaming {

class StreamingRxDecoder {
 public:
  // on_bytes receives each non-empty decoded payload.
  StreamingRxDecoder(const codec::ModemConfig& config, ByteSink on_bytes);
  StreamingRxDecoder(const StreamingRxDecoder&) = delete;
  StreamingRxDecoder& operator=(const StreamingRxDecoder&) = delete;

  // Appends a copy of count samples as one new chunk (an empty chunk when count is 0).
  void buffer(const float* samples, std::size_t count);
  // buffer, then try_emit, then the session-end step (so that a later transmission in the
  // same stream, whose block indices restart at 0, is not taken for repeats). Returns what
  // try_emit returned.
  bool push(const float* samples, std::size_t count);
  // At most one streaming decode of the buffered audio; true when it decoded bytes or
  // consumed samples.
  bool try_emit();
  // Absolute index one past the newest buffered sample. No lock.
  std::size_t total_buffered() const;
  // Calls on_bytes with bytes unless they are empty.
  void write_out(const std::vector<std::uint8_t>& bytes);
  // When the receiver core has marked the end of a session: clears the mark and forgets the
  // block indices already emitted. No lock.
  void on_session_end();
  // Decodes everything still buffered, releases every block held back and ends the session
  // (audio pushed afterwards is a new reception). The decoder takes more audio afterwards.
  void drain();
  // One INFO line with the peak and rms level (dBFS) of the newest second of audio.
  void log_audio_level() const;

  // Read-only views for the consumer thread.
  int sample_rate() const { return sample_rate_; }
  std::uint64_t buffer_cap() const { return buffer_cap_; }
  std::uint64_t base_sample() const { return base_sample_; }
  std::uint64_t decode_position() const { return decode_position_; }
  const codec::StreamingState& state() const { return state_; }

 private:
  // Copies the buffered samples from skip samples past base_sample_ to the newest, in order,
  // into out; the caller holds mutex_.
  void copy_chunks_locked(std::uint64_t skip, std::vector<float>& out) const;
  // Decodes window_ into state_; when the decode throws (memory, say), the state is put back
  // to before, which the caller copied, and the exception goes on: blocks the decode marked
  // as released before it failed were never delivered.
  codec::DecodeResult decode_window(bool streaming, codec::StreamingState& before);
  // Hands bytes (unless empty) to on_bytes; when it throws, the state is put back to before
  // and the exception goes on.
  void deliver(const std::vector<std::uint8_t>& bytes, codec::StreamingState& before);

  codec::ModemConfig config_;
  ByteSink on_bytes_;
  int sample_rate_;
  mutable std::mutex mutex_;               // guards chunks_ and base_sample_
  std::deque<std::vector<float>> chunks_;  // oldest first
  std::uint64_t base_sample_ = 0;          // absolute index of chunks_.front()[0]
  // base_sample_ plus the chunk lengths, kept up to date under mutex_ and readable without it.
  std::atomic<std::uint64_t> end_sample_{0};
  std::uint64_t decode_position_ = 0;  // absolute index where the next decode starts
  // While no transmission is in view: no decode step before this absolute index is buffered.
  std::uint64_t idle_until_ = 0;
  std::uint64_t buffer_cap_;  // most samples kept in chunks_
  codec::StreamingState state_{};
  std::vector<float> window_;  // consumer-side copy of the buffered audio, reused
};

}  // namespace velkor::streaming

#pragma once
// Live playback of one channel of float samples.
//
// Back ends: a Pulse target is played by a paplay child (raw float32le mono through a pipe);
// any other target by a PortAudio blocking output stream on the chosen or the default device.
//
// Threads: one thread uses a PlaybackStream; write blocks it while the output is full.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "velkor/callbacks.hpp"

namespace velkor::audio {

class PlaybackStream {
 public:
  // rate: sample rate in Hz (rounded to an integer). device: a hint for
  // resolve_audio_target; when empty, PULSE_SINK (if set) is the hint. Resolves, sets unity
  // gain and opens the output; throws ConfigError on failure.
  PlaybackStream(double rate, const std::string& device);
  // close() with any error swallowed.
  ~PlaybackStream();
  PlaybackStream(const PlaybackStream&) = delete;
  PlaybackStream& operator=(const PlaybackStream&) = delete;

  // Plays count samples, blocking while the output is full; nothing for count 0 or once
  // closed. Throws ConfigError when the output fails.
  void write(const float* samples, std::size_t count);
  // As write, but once stop returns true while the output is full, returns with the rest of
  // the samples unwritten: within kStopPollMs of process::Pipe on the paplay back end; the
  // PortAudio back end queues no more than its short latency, so its write ends soon anyway
  // and stop is not consulted there. A paplay that fails while stop is true (Ctrl-C at a
  // terminal reaches it too) closes the stream without an error. An empty stop never stops.
  void write(const float* samples, std::size_t count, const StopPredicate& stop);
  // Plays out everything written, then closes; once. Throws ConfigError when paplay ended
  // with a non-zero status.
  void close();
  // Stops at once, dropping what is queued; once.
  void abort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Plays everything source yields (each call refills the vector; false ends), then closes.
void play_stream(const SampleSource& source, double rate, const std::string& device);

// Plays samples and closes.
void play(const std::vector<float>& samples, double rate, const std::string& device);

}  // namespace velkor::audio

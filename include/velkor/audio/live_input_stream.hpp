#pragma once
// Live capture of one channel of float samples, handed block by block to a callback.
//
// Back ends: a Pulse target is recorded by a parec child (raw float32le mono through a pipe,
// read in 50 ms blocks on a reader thread); any other target by a PortAudio callback-mode
// input stream on the chosen or the default device.
//
// Threads: start, stop and the destructor are called from one controlling thread. The
// callback runs on PortAudio's audio thread or on the parec reader thread, concurrently with
// the controlling thread, one block at a time in capture order. After stop returns no
// callback is running or will run.
#include <memory>
#include <string>

#include "velkor/audio/device.hpp"
#include "velkor/callbacks.hpp"

namespace velkor::audio {

class LiveInputStream {
 public:
  // rate: sample rate in Hz. Stores its arguments; opens nothing.
  LiveInputStream(int rate, CaptureCallback callback, AudioTarget target);
  // stop(), then releases everything.
  ~LiveInputStream();
  LiveInputStream(const LiveInputStream&) = delete;
  LiveInputStream& operator=(const LiveInputStream&) = delete;

  // Sets unity gain and opens the endpoint; nothing when already running. Throws
  // ConfigError when the endpoint cannot be opened.
  void start();
  // Stops the capture and joins its thread; nothing unless running.
  void stop();
  // Empty while the capture runs, and when it is not running. Once it has ended by itself
  // (the parec child exited, the PortAudio stream stopped or failed), the text of the
  // ConfigError that says so, naming the device and what parec or PortAudio reported; by
  // then parec is reaped and the reader thread joined. Cheap enough to call every poll.
  std::string failure();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::audio

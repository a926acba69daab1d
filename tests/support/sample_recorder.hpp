#pragma once
// Collects what a live capture delivers, for tests that play and record.
//
// Threads: callback() runs on the capture's thread; every other member may be called from
// the test's thread at the same time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "velkor/callbacks.hpp"

namespace velkor::test {

class SampleRecorder {
 public:
  // A callback that appends each block; it must not outlive the recorder.
  CaptureCallback callback();
  std::vector<float> samples() const;
  std::size_t size() const;
  std::size_t blocks() const;
  // The sizes of the blocks received so far, in order.
  std::vector<std::size_t> block_sizes() const;
  // Waits until at least count samples are in; false after timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<float> samples_;
  std::vector<std::size_t> block_sizes_;
};

}  // namespace velkor::test

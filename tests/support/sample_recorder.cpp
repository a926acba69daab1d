/*
 * Collects captured blocks on one thread while another reads or waits for them. The callback
 * appends samples and the block's size in one locked step, then signals the condition variable.
 * Getters return copies made under the same mutex, so a caller can keep them while capture goes
 * on.
 */
#include "tests/support/sample_recorder.hpp"

namespace velkor::test {

CaptureCallback SampleRecorder::callback() {
  return [this](const float* data, std::size_t count) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      samples_.insert(samples_.end(), data, data + count);
      block_sizes_.push_back(count);
    }
    changed_.notify_all();
  };
}

std::vector<float> SampleRecorder::samples() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

std::size_t SampleRecorder::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return samples_.size();
}

std::size_t SampleRecorder::blocks() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return block_sizes_.size();
}

std::vector<std::size_t> SampleRecorder::block_sizes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return block_sizes_;
}

bool SampleRecorder::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so samples that came earlier count.
  return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
}

}  // namespace velkor::test

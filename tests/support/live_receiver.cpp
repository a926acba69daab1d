/*
 * Runs the receive call on thread_ and lets the test wait for its progress. The two callbacks and
 * the end of run() update counters under mutex_ and signal changed_, on which the wait functions
 * sleep. stop_ travels the other way and takes effect at the next poll of the predicate.
 */
#include "support/live_receiver.hpp"

namespace velkor::test {

LiveReceiver::LiveReceiver(ReceiveCall call) {
  thread_ = std::thread([this, call = std::move(call)]() mutable { run(std::move(call)); });
}

// Ends the call as stop() does, but drops a stored exception, since throwing from a destructor
// would terminate the program.
LiveReceiver::~LiveReceiver() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LiveReceiver::run(ReceiveCall call) {
  const ByteSink on_bytes = [this](const std::vector<std::uint8_t>& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++payload_calls_;
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    changed_.notify_all();
  };
  const StopPredicate stop = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    ++polls_;
    changed_.notify_all();
    return stop_.load();
  };
  try {
    call(on_bytes, stop);
  } catch (...) {
    // An exception leaving a thread's function calls std::terminate, so it is kept here for stop()
    // to rethrow.
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool LiveReceiver::wait_polling(int polls, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return polls_ >= polls || finished_; });
  // A call that has already ended gives false even if it polled often enough, whereas wait_bytes()
  // still accepts bytes that arrived before the end.
  return polls_ >= polls && !finished_;
}

bool LiveReceiver::wait_bytes(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return bytes_.size() >= count || finished_; });
  return bytes_.size() >= count;
}

void LiveReceiver::stop() {
  stop_ = true;
  // Joined before mutex_ is taken, because the receiver thread needs that mutex to finish.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

std::vector<std::uint8_t> LiveReceiver::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

int LiveReceiver::payload_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return payload_calls_;
}

}  // namespace velkor::test

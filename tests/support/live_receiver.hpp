#pragma once
// Runs a live receive call (api::rx or streaming::live_stream_decode) on a thread of its
// own, so that a test can transmit while it listens. The receive call gets on_bytes and a
// stop predicate from here; the predicate reports when the loop is polling, and turns true
// when the test asks it to stop.
//
// Threads: the receive function, on_bytes and the stop predicate run on the receiver
// thread; every other member is called from the test's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "velkor/callbacks.hpp"

namespace velkor::test {

class LiveReceiver {
 public:
  using ReceiveCall = std::function<void(const ByteSink& on_bytes, const StopPredicate& stop)>;

  explicit LiveReceiver(ReceiveCall call);
  ~LiveReceiver();  // stop() and join
  LiveReceiver(const LiveReceiver&) = delete;
  LiveReceiver& operator=(const LiveReceiver&) = delete;

  // Blocks until the receive loop has polled its stop predicate `polls` times (the capture
  // is running by then); false when the call ended or the timeout passed first.
  bool wait_polling(int polls, std::chrono::milliseconds timeout);
  // Blocks until at least `count` bytes have arrived; false on time-out or end of the call.
  bool wait_bytes(std::size_t count, std::chrono::milliseconds timeout);
  // Makes the predicate return true and joins the thread; rethrows what the call threw.
  void stop();

  std::vector<std::uint8_t> bytes() const;
  int payload_calls() const;

 private:
  void run(ReceiveCall call);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> bytes_;
  int payload_calls_ = 0;
  int polls_ = 0;
  bool finished_ = false;
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velkor::test

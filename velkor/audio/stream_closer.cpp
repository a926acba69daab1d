#include "velkor/audio/stream_closer.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "velkor/log/logger.hpp"

namespace velkor::audio::detail {
namespace {

// What an abandoned stream still needs. Held through a pointer that is never freed, so it is
// neither destroyed at exit (which would call Pa_Terminate) nor reported as a leak.
struct Abandoned {
  std::unique_ptr<PortAudioSession> session;
  std::shared_ptr<void> keep_alive;
};

void abandon(std::unique_ptr<PortAudioSession> session, std::shared_ptr<void> keep_alive) {
  static std::mutex mutex;
  static auto* const abandoned = new std::vector<Abandoned>();
  const std::lock_guard<std::mutex> lock(mutex);
  abandoned->push_back(Abandoned{std::move(session), std::move(keep_alive)});
}

// Shared by the caller and the helper thread, which may outlive the caller's wait.
struct Closing {
  std::mutex mutex;
  std::condition_variable closed_cv;
  bool closed = false;
};

}  // namespace

bool abort_and_close(PaStream* stream, std::unique_ptr<PortAudioSession> session,
                     std::shared_ptr<void> keep_alive) {
  auto closing = std::make_shared<Closing>();
  std::thread([stream, closing] {
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    {
      const std::lock_guard<std::mutex> lock(closing->mutex);
      closing->closed = true;
    }
    closing->closed_cv.notify_all();
  }).detach();

  bool closed = false;
  {
    std::unique_lock<std::mutex> lock(closing->mutex);
    closed = closing->closed_cv.wait_for(lock, std::chrono::milliseconds(kStreamCloseWaitMs),
                                         [&] { return closing->closed; });
  }
  if (closed) {
    session.reset();
    return true;
  }
  log_message("velkor.audio", LogLevel::Warning, "audio stream did not close within ",
              kStreamCloseWaitMs / 1000, " s; leaving it open until the program ends");
  abandon(std::move(session), std::move(keep_alive));
  return false;
}

}  // namespace velkor::audio::detail

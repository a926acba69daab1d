#include "velkor/log/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "velkor/detail/descriptor.hpp"

namespace velkor {
namespace {

// The log file as a plain descriptor opened for appending, numbered 3 or above: a program
// started with standard output or error closed must not find its log on that number (its
// bytes or its error line would be written into the log). Each entry is one write(), so
// the file is complete after a crash, and O_APPEND keeps another writer of the same file
// from overwriting it.
class LogFile {
 public:
  LogFile() = default;
  explicit LogFile(const std::string& path)
      : fd_(detail::open_above_standard_streams(path.c_str(), O_WRONLY | O_CREAT | O_APPEND)) {}
  ~LogFile() { close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  LogFile& operator=(LogFile&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }

  bool is_open() const { return fd_ >= 0; }

  // Writes all of text; a failing file loses the entry silently (the log never reports
  // its own failures).
  void append(const std::string& text) const {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

struct LoggerState {
  std::mutex mutex;
  LogFile file;
  LogSink sink;
  // Read without the mutex by enabled(); written under it.
  std::atomic<int> min_level{40};
  std::atomic<bool> active{false};
};

LoggerState& state() {
  static LoggerState s;
  return s;
}

const char* level_label(LogLevel level) {
  switch (static_cast<int>(level)) {
    case 10:
      return "DEBUG";
    case 30:
      return "WARNING";
    case 40:
      return "ERROR";
    default:
      return "INFO";
  }
}

}  // namespace

void Logger::configure_file(const std::string& path, LogLevel level) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  LogFile opened(path);
  s.file = std::move(opened);
  s.sink = nullptr;
  s.min_level.store(static_cast<int>(level), std::memory_order_relaxed);
  s.active.store(s.file.is_open(), std::memory_order_relaxed);
}

void Logger::configure_sink(LogSink sink, LogLevel level) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.file = LogFile();
  s.sink = std::move(sink);
  s.min_level.store(static_cast<int>(level), std::memory_order_relaxed);
  s.active.store(static_cast<bool>(s.sink), std::memory_order_relaxed);
}

void Logger::silence() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.file = LogFile();
  s.sink = nullptr;
  s.active.store(false, std::memory_order_relaxed);
}

bool Logger::enabled(LogLevel level) {
  LoggerState& s = state();
  return static_cast<int>(level) >= s.min_level.load(std::memory_order_relaxed) &&
         s.active.load(std::memory_order_relaxed);
}

void Logger::write(LogLevel level, const std::string& name, const std::string& message) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.active.load(std::memory_order_relaxed)) return;
  if (s.sink) {
    s.sink(level, name, message);
    return;
  }
  if (!s.file.is_open()) return;

  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  const long long micros = now.time_since_epoch().count();
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%s,%03d", date, static_cast<int>((micros / 1000) % 1000));

  std::string line;
  line.reserve(sizeof stamp + name.size() + message.size() + 12);
  line.append(stamp).append(" ").append(level_label(level)).append(" ");
  line.append(name).append(": ").append(message).append("\n");
  s.file.append(line);
}

}  // namespace velkor

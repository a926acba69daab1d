#include "velkor/log/logger.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>

namespace velkor {
namespace {

struct LoggerState {
  std::mutex mutex;
  std::unique_ptr<std::ofstream> file;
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
    case 10: return "DEBUG";
    case 30: return "WARNING";
    case 40: return "ERROR";
    default: return "INFO";
  }
}

}  // namespace

void Logger::configure_file(const std::string& path, LogLevel level) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto stream = std::make_unique<std::ofstream>(path, std::ios::app);
  s.file = std::move(stream);
  s.sink = nullptr;
  s.min_level.store(static_cast<int>(level), std::memory_order_relaxed);
  s.active.store(s.file->good(), std::memory_order_relaxed);
}

void Logger::configure_sink(LogSink sink, LogLevel level) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.file.reset();
  s.sink = std::move(sink);
  s.min_level.store(static_cast<int>(level), std::memory_order_relaxed);
  s.active.store(static_cast<bool>(s.sink), std::memory_order_relaxed);
}

void Logger::silence() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.file.reset();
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
  if (!s.file) return;

  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  const long long micros = now.time_since_epoch().count();
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%s,%03d", date, static_cast<int>((micros / 1000) % 1000));

  *s.file << stamp << ' ' << level_label(level) << ' ' << name << ": " << message << '\n';
  s.file->flush();
}

}  // namespace velkor

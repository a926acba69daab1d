#pragma once
// The process-wide log. Off until a front end configures a file (or a sink); the library
// never writes diagnostics to standard output or standard error.
//
// Threads: any thread may log. configure_*, silence and write serialise on one mutex, so
// whole lines never interleave; enabled() reads two relaxed atomics without the lock (a
// stale answer costs at most one message written or skipped). A sink runs with the mutex
// held and must not log itself.
#include <functional>
#include <sstream>
#include <string>

namespace velkor {

enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40 };

using LogSink = std::function<void(LogLevel, const std::string&, const std::string&)>;

inline const std::string kDefaultLogPath = "log.txt";

class Logger {
 public:
  Logger() = delete;

  // Opens path in append mode; later lines go there only. An unopenable path leaves the log off.
  static void configure_file(const std::string& path, LogLevel level);
  // Hands every entry to sink instead of a file; an empty sink leaves the log off.
  static void configure_sink(LogSink sink, LogLevel level);
  // Turns the log off (the level is kept).
  static void silence();
  // True when a message of this level would be written. Takes no lock.
  static bool enabled(LogLevel level);
  // Writes one entry: "YYYY-mm-dd HH:MM:SS,mmm LEVEL name: message\n", flushed.
  static void write(LogLevel level, const std::string& name, const std::string& message);
};

// Streams the parts (default stream formatting, no separators) into one message and writes
// it under the logger name; costs one unlocked test when the level is disabled.
template <typename... Parts>
void log_message(const std::string& name, LogLevel level, const Parts&... parts) {
  if (!Logger::enabled(level)) return;
  std::ostringstream out;
  (out << ... << parts);
  Logger::write(level, name, out.str());
}

}  // namespace velkor

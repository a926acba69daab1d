#pragma once
// Collects the process-wide log's entries for a test through Logger::configure_sink, and
// turns the log off again when it goes out of scope.
//
// Threads: the sink runs under the logger's mutex on whichever thread logs; lines() and the
// queries lock the capture's own mutex, so a test may read while another thread logs.
#include <mutex>
#include <string>
#include <vector>

#include "velkor/log/logger.hpp"

namespace velkor::test {

struct LogEntry {
  LogLevel level;
  std::string name;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(LogLevel level = LogLevel::Debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  // The messages written under one logger name, in order.
  std::vector<std::string> messages(const std::string& name) const;
  // Whether some message under the name equals text exactly.
  bool contains(const std::string& name, const std::string& text) const;
  // Messages under the name that start with prefix.
  std::vector<std::string> starting_with(const std::string& name, const std::string& prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

}  // namespace velkor::test

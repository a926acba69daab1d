/*
 * Routes the process-wide log into entries_ for as long as the object lives. The queries build on
 * one another: entries() copies the list under the lock, messages() filters that copy by name, and
 * contains() and starting_with() search the result.
 */
#include "support/log_capture.hpp"

#include <algorithm>

namespace velkor::test {

LogCapture::LogCapture(LogLevel level) {
  Logger::configure_sink(
      [this](LogLevel l, const std::string& name, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(LogEntry{l, name, message});
      },
      level);
}

// The sink holds this, so logging is turned off before the members it writes to are destroyed.
LogCapture::~LogCapture() { Logger::silence(); }

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::messages(const std::string& name) const {
  std::vector<std::string> out;
  // Loops over a snapshot, so mutex_ is not held here and other threads can keep logging.
  for (const LogEntry& e : entries()) {
    if (e.name == name) out.push_back(e.message);
  }
  return out;
}

bool LogCapture::contains(const std::string& name, const std::string& text) const {
  const std::vector<std::string> m = messages(name);
  return std::find(m.begin(), m.end(), text) != m.end();
}

std::vector<std::string> LogCapture::starting_with(const std::string& name,
                                                   const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& m : messages(name)) {
    // A message shorter than prefix compares unequal, and an empty prefix matches every message.
    if (m.compare(0, prefix.size(), prefix) == 0) out.push_back(m);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace velkor::test

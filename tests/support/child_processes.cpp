#include "tests/support/child_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velkor::test {

namespace {

struct Stat {
  char state = 0;
  pid_t parent = 0;
};

// The state and parent fields of a /proc/PID/stat file; a state of 0 when it cannot be read.
Stat read_stat(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
  Stat s;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return s;
  std::istringstream rest(stat.substr(close + 1));
  if (!(rest >> s.state >> s.parent)) s.state = 0;
  return s;
}

}  // namespace

std::vector<pid_t> zombie_children() {
  std::vector<pid_t> found;
  const pid_t me = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const Stat s = read_stat(entry.path() / "stat");
    if (s.parent == me && s.state == 'Z') found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

char process_state(pid_t pid) { return read_stat("/proc/" + std::to_string(pid) + "/stat").state; }

bool catches_signal(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    // A hexadecimal mask in which signal n is bit n - 1.
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1u;
  }
  return false;
}

}  // namespace velkor::test

#pragma once
// A real Hamlib rigctld for tests: the dummy rig (model 1) with its PTT line reported by the
// rig itself (-P RIG; without it the daemon has no PTT and refuses "T 1" with RPRT -1),
// listening on a free port of the loopback address.
#include <sys/types.h>

#include <string>

namespace velkor::test {

class Rigctld {
 public:
  // True when rigctld is found on PATH.
  static bool available();

  // Starts `rigctld -m 1 -P RIG -T 127.0.0.1 -t PORT` and returns once it accepts
  // connections; throws std::runtime_error when it cannot be started.
  Rigctld();
  // Stops the daemon this object started, by its process id (SIGTERM, then SIGKILL).
  ~Rigctld();
  Rigctld(const Rigctld&) = delete;
  Rigctld& operator=(const Rigctld&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  // "127.0.0.1:PORT", the form HamlibPtt takes.
  std::string endpoint() const;

  // Sends one command on a connection of its own (as a second client would) and returns the
  // first reply line without its line feed, e.g. query("t") gives "1" while keyed.
  std::string query(const std::string& command) const;

 private:
  std::string query_once(const std::string& command) const;

  pid_t pid_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_tcp_port();
// Connects to 127.0.0.1:port; returns the socket or -1.
int connect_loopback(int port);

}  // namespace velkor::test

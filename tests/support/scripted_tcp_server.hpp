#pragma once
// A one-connection TCP server on 127.0.0.1 that plays a script: for each line it receives
// (up to and including a line feed) it sends the next step's chunks, each in a segment of
// its own, and may then close the connection. Once the script is used up it keeps reading
// and never answers. It stands in for a rigctld that misbehaves in ways the real daemon
// will not on demand.
//
// Threads: one server thread accepts and plays the script; the test thread constructs,
// calls port(), endpoint() and received(), and destroys.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkor::test {

struct ScriptStep {
  std::vector<std::string> chunks;  // sent one after another, with a pause between them
  bool close_after = false;         // close the connection once the chunks are sent
};

class ScriptedTcpServer {
 public:
  explicit ScriptedTcpServer(std::vector<ScriptStep> script);
  ~ScriptedTcpServer();
  ScriptedTcpServer(const ScriptedTcpServer&) = delete;
  ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

  int port() const { return port_; }
  std::string endpoint() const;  // "127.0.0.1:PORT"

  // Waits until the connection has ended (closed by either side) and returns every byte the
  // client sent. Returns at once with what arrived if no client ever connected and stop
  // was requested by the destructor; call it only after the client is done.
  std::string received();

 private:
  void serve();

  std::vector<ScriptStep> script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace velkor::test

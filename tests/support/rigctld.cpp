/*
 * Starts a rigctld child on a free loopback port, talks to it over short TCP connections and ends
 * it with the object. The constructor picks a port, spawns the daemon and polls with
 * connect_loopback until a connection succeeds, moving to another port if that fails. pid_ is
 * above 0 only while there is a child to stop, which the destructor relies on. Each query attempt
 * opens and closes its own connection.
 */
#include "tests/support/rigctld.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace velkor::test {
namespace {

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry count: for "/bin:" start reaches 5, the string's size, and the
  // empty entry is tried as the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts rigctld with its output sent to /dev/null; returns its process id.
pid_t spawn_rigctld(int port) {
  const std::string port_text = std::to_string(port);
  std::vector<std::string> args = {"rigctld", "-m",        "1",  "-P",     "RIG",
                                   "-T",      "127.0.0.1", "-t", port_text};
  // These pointers refer into args, which must stay unchanged until posix_spawnp returns.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "rigctld", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start rigctld");
  return pid;
}

// Does not block. True also means the child has been reaped, so its process id must not be
// signalled or waited for again.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  // 250 polls of 20 ms give SIGTERM about 5 s to work before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int free_tcp_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose one, and getsockname reads the choice back into addr. The
  // socket is closed before returning, so the port is not reserved for the caller.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(s);
    throw std::runtime_error("cannot find a free TCP port");
  }
  ::close(s);
  return ntohs(addr.sin_port);
}

int connect_loopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool Rigctld::available() { return on_path("rigctld"); }

Rigctld::Rigctld() {
  // The port may be taken between the probe and the daemon's bind; then try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_tcp_port();
    pid_ = spawn_rigctld(port_);
    // 500 polls of 20 ms allow about 10 s per port; an accepted connection is the sign that the
    // daemon is ready.
    for (int i = 0; i < 500; ++i) {
      const int s = connect_loopback(port_);
      if (s >= 0) {
        ::close(s);
        return;
      }
      if (exited(pid_)) {  // reaped: nothing left to stop
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that is alive but not accepting must end here, because the next attempt overwrites
    // pid_.
    if (pid_ > 0) stop(pid_);
    pid_ = -1;
  }
  throw std::runtime_error("rigctld did not start listening");
}

Rigctld::~Rigctld() {
  if (pid_ > 0) stop(pid_);
}

std::string Rigctld::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Rigctld::query(const std::string& command) const {
  // A query on a loaded machine now and then meets a connection that the daemon drops
  // before it answers; queries read state only, so an empty answer is asked again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string reply = query_once(command);
    if (!reply.empty()) return reply;
    ::usleep(100 * 1000);
  }
  // The fourth and last try: its reply is returned even when empty.
  return query_once(command);
}

std::string Rigctld::query_once(const std::string& command) const {
  const int s = connect_loopback(port_);
  if (s < 0) throw std::runtime_error("cannot connect to rigctld");
  timeval timeout{};
  // With a silent daemon recv fails after 5 s, and the read loop ends with whatever has arrived,
  // possibly nothing.
  timeout.tv_sec = 5;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string line = command + "\n";
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // end the test process.
  if (::send(s, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    ::close(s);
    throw std::runtime_error("cannot send to rigctld");
  }
  std::string reply;
  char c;
  while (::recv(s, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
  ::close(s);
  return reply;
}

}  // namespace velkor::test

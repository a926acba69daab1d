/*
 * Plays the script on one thread for one accepted connection. That thread alternates between
 * answering the complete lines already received and waiting for more bytes, which it appends to
 * received_ under the mutex. A pipe lets the destructor interrupt either wait, for a client or for
 * data. received() joins the thread before it reads, so it sees the whole conversation.
 */
#include "tests/support/scripted_tcp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace velkor::test {
namespace {

// Long enough for the client to take each chunk in a recv of its own.
constexpr auto kChunkPause = std::chrono::milliseconds(30);

// Waits until fd is readable or the stop pipe is written; false on stop.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Stop is tested first, so it wins when both descriptors are ready.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

ScriptedTcpServer::ScriptedTcpServer(std::vector<ScriptStep> script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the system picks a free one and getsockname writes it back
  // into addr.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 1) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe(stop_pipe_) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedTcpServer::~ScriptedTcpServer() {
  const char c = 's';
  // Nobody reads this byte, so the pipe stays readable and each later wait also returns false. The
  // join must come before the descriptors are closed, because the thread may still be polling
  // them.
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &c, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string ScriptedTcpServer::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ScriptedTcpServer::received() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedTcpServer::serve() {
  if (!wait_readable(listen_fd_, stop_pipe_[0])) return;
  const int conn = ::accept(listen_fd_, nullptr, nullptr);
  if (conn < 0) return;
  const int one = 1;
  ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  size_t lines_seen = 0;  // line feeds received so far
  size_t step = 0;
  char buffer[256];
  for (;;) {
    // Answer every complete line that has a script step.
    bool closed = false;
    for (;;) {
      size_t lines = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines = static_cast<size_t>(std::count(received_.begin(), received_.end(), '\n'));
      }
      // One recv may bring several lines: after "a\nb\n" lines is 2, so two steps are played
      // before the next wait. A line still without its line feed isn't counted.
      if (lines <= lines_seen || step >= script_.size()) break;
      ++lines_seen;
      const ScriptStep& s = script_[step++];
      for (size_t i = 0; i < s.chunks.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(kChunkPause);
        ::send(conn, s.chunks[i].data(), s.chunks[i].size(), MSG_NOSIGNAL);
      }
      if (s.close_after) {
        closed = true;
        break;
      }
    }
    if (closed) break;
    if (!wait_readable(conn, stop_pipe_[0])) break;
    const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(buffer, static_cast<size_t>(n));
  }
  ::close(conn);
}

}  // namespace velkor::test

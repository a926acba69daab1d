#include "velkor/ptt/hamlib_ptt.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "velkor/detail/descriptor.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::ptt {
namespace {

// Time the radio is given to switch to transmit before audio starts, and to finish sending
// the last audio before it is switched back to receive.
constexpr int kKeyUpDelayMs = 100;
constexpr int kTailMs = 100;
// How long a command waits for rigctld's reply.
constexpr int kReplyTimeoutS = 2;
// A reply is read into a 64-byte buffer: at most 63 bytes and a terminating NUL.
constexpr size_t kReplyBufferSize = 64;

const std::string& logger_name() {
  static const std::string name = "velkor.ptt";
  return name;
}

std::string error_text(int error_number) { return std::generic_category().message(error_number); }

void send_command(int fd, const std::string& command) {
  const std::string text = command + "\n";
  size_t sent = 0;
  while (sent < text.size()) {
    errno = 0;
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw PTTError("rigctld " + command + " failed: " + error_text(errno));
    sent += static_cast<size_t>(n);
  }
}

// Reads rigctld's reply line to command and checks its "RPRT <status>" code.
void read_reply(int fd, const std::string& command) {
  char buffer[kReplyBufferSize];
  size_t length = 0;
  const size_t capacity = kReplyBufferSize - 1;
  for (;;) {
    errno = 0;  // a peer that closed sets no error number
    const ssize_t n = ::recv(fd, buffer + length, capacity - length, 0);
    if (n <= 0) throw PTTError("rigctld " + command + ": no reply (" + error_text(errno) + ")");
    length += static_cast<size_t>(n);
    if (std::memchr(buffer, '\n', length) != nullptr) break;
    if (length == capacity) {
      throw PTTError("rigctld " + command + ": unterminated reply '" + std::string(buffer, length) +
                     "'");
    }
  }
  buffer[length] = '\0';
  const std::string reply(buffer, length);
  const size_t at = reply.find("RPRT");
  if (at == std::string::npos) {
    throw PTTError("rigctld " + command + ": unexpected reply '" + reply + "'");
  }
  const char* p = buffer + at + 4;
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  const long status = std::strtol(p, &end, 10);
  if (end == p) {
    throw PTTError("rigctld " + command + ": reply carries no status code ('" + reply + "')");
  }
  if (status != 0) {
    throw PTTError("rigctld " + command + " rejected: RPRT " + std::to_string(status));
  }
}

void transact(int fd, const std::string& command) {
  send_command(fd, command);
  read_reply(fd, command);
}

}  // namespace

Endpoint parse_endpoint(const std::string& text) {
  Endpoint endpoint;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    endpoint.host = text.empty() ? kDefaultHost : text;
    return endpoint;
  }
  endpoint.host = text.substr(0, colon);
  if (endpoint.host.empty()) endpoint.host = kDefaultHost;
  const std::string port_text = text.substr(colon + 1);
  if (port_text.empty()) return endpoint;
  try {
    endpoint.port = std::stoi(port_text, nullptr, 10);
  } catch (const std::logic_error&) {  // invalid_argument or out_of_range
    throw ConfigError("invalid --hamlib-ptt port '" + port_text + "'");
  }
  return endpoint;
}

HamlibPtt::HamlibPtt(const std::string& endpoint_text) {
  if (endpoint_text.empty()) return;
  const Endpoint endpoint = parse_endpoint(endpoint_text);
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  log_message(logger_name(), LogLevel::Debug, "hamlib PTT: connecting to ", where);

  // glibc takes a numeric service above 65535 modulo 65536, which would key a rig on
  // another port; such a port names no service and fails as an unknown one does.
  if (endpoint.port < 0 || endpoint.port > 65535) {
    throw PTTError("rigctld connect " + where + " failed: host not found");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(endpoint.port);
  if (::getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &addresses) != 0 ||
      addresses == nullptr) {
    if (addresses != nullptr) ::freeaddrinfo(addresses);
    throw PTTError("rigctld connect " + where + " failed: host not found");
  }
  int last_error = 0;
  int sock = -1;
  for (addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    const int s = velkor::detail::above_standard_streams(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (s < 0) {
      last_error = errno;
      continue;
    }
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      sock = s;
      break;
    }
    last_error = errno;
    ::close(s);
  }
  ::freeaddrinfo(addresses);
  if (sock < 0) throw PTTError("rigctld connect " + where + " failed: " + error_text(last_error));

  fd = sock;
  timeval timeout{};
  timeout.tv_sec = kReplyTimeoutS;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  try {
    send_command(fd, "T 1");
  } catch (...) {
    ::close(fd);
    fd = -1;
    throw;
  }
  try {
    read_reply(fd, "T 1");
  } catch (...) {
    // The daemon may have keyed the radio even though its answer was lost or garbled.
    try {
      transact(fd, "T 0");
    } catch (const std::exception&) {
      log_message(logger_name(), LogLevel::Warning,
                  "hamlib PTT: could not release after a failed key-up; the transmitter may "
                  "still be keyed");
    }
    ::close(fd);
    fd = -1;
    throw;
  }
  log_message(logger_name(), LogLevel::Debug, "hamlib PTT: keyed, waiting ", kKeyUpDelayMs, " ms");
  std::this_thread::sleep_for(std::chrono::milliseconds(kKeyUpDelayMs));
}

HamlibPtt::~HamlibPtt() {
  if (fd < 0) return;
  try {
    log_message(logger_name(), LogLevel::Debug, "hamlib PTT: holding tail ", kTailMs, " ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(kTailMs));
    transact(fd, "T 0");
    log_message(logger_name(), LogLevel::Debug, "hamlib PTT: released");
  } catch (const std::exception& e) {
    try {
      log_message(logger_name(), LogLevel::Warning, "hamlib PTT: release failed: ", e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  ::close(fd);
  fd = -1;
}

}  // namespace velkor::ptt

#include "velkor/audio/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "velkor/detail/descriptor.hpp"

namespace velkor::audio::process {
namespace {

// NUL-terminated copies of the arguments, made before the fork so that the child does
// nothing but descriptor operations, execvp and _exit.
class ArgArray {
 public:
  explicit ArgArray(const std::vector<std::string>& argv) : strings_(argv) {
    pointers_.reserve(strings_.size() + 1);
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

[[noreturn]] void exec_child(const ArgArray& args) {
  ::execvp(args.get()[0], args.get());
  ::_exit(127);
}

// Makes fd the child's descriptor target. A pipe end that already is the target (the
// parent had the target closed, so pipe2 handed it out) only loses its close-on-exec flag.
void move_onto(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// Puts /dev/null on each of the given descriptors; keeps the inherited ones when it cannot
// be opened.
void null_onto(int first, int second) {
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) return;
  ::dup2(null_fd, first);
  if (second >= 0) ::dup2(null_fd, second);
  if (null_fd != first && null_fd != second) ::close(null_fd);
}

// One wait for the child, retried only when a signal handler interrupted it. The status
// stays 0 when the wait fails for any other reason.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Exit code of a wait status: 0-255, or -1 when a signal ended the child.
int exit_code_of(int status) { return (status & 0x7f) != 0 ? -1 : (status >> 8) & 0xff; }

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A descriptor of this pipe at 3 or above, so that it is never mistaken for a standard
// descriptor of the parent or of the child; -1 when it cannot be moved.
int above_standard(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// The child's standard error, kept for the holder to read once the child has ended. Both
// ends are non-blocking: a child that writes more than the pipe holds (64 KiB on Linux)
// loses the rest of its messages but never stalls on them, and the parent's read after the
// reap never waits for a writer that may still hold the pipe (a grandchild).
class ErrorPipe {
 public:
  ErrorPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = above_standard(ends[0]);
    write_ = above_standard(ends[1]);
    if (read_ < 0 || write_ < 0) {
      close_fd(read_);
      close_fd(write_);
      return;
    }
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
    ::fcntl(write_, F_SETFL, O_NONBLOCK);
  }
  ~ErrorPipe() {
    close_fd(read_);
    close_fd(write_);
  }
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;

  // In the child: the write end becomes descriptor 2 (without close-on-exec); /dev/null
  // when the pipe could not be made.
  void onto_stderr() const {
    if (write_ < 0) {
      null_onto(2, -1);
    } else {
      ::dup2(write_, 2);
    }
  }
  // In the parent after the fork: closes the child's end and hands over the read end.
  int take_read_end() {
    close_fd(write_);
    const int fd = read_;
    read_ = -1;
    return fd;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace

bool available(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string value(path);
  std::size_t pos = 0;
  while (true) {
    const std::size_t colon = value.find(':', pos);
    const std::string entry =
        value.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    // An empty entry does not stand for the current directory here.
    if (!entry.empty() && ::access((entry + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    pos = colon + 1;
  }
}

bool run_capture(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  if (argv.empty()) return false;
  const ArgArray args(argv);
  int ends[2];
  if (!velkor::detail::pipe_above_standard_streams(ends)) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  if (pid == 0) {
    move_onto(ends[1], 1);
    null_onto(2, -1);
    exec_child(args);
  }
  ::close(ends[1]);
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  // Exited normally with status 0 (the core-dump bit does not count).
  return (wait_status(pid) & 0xff7f) == 0;
}

int run_quiet(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  const ArgArray args(argv);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    null_onto(1, 2);
    exec_child(args);
  }
  return exit_code_of(wait_status(pid));
}

Pipe::Pipe(const std::vector<std::string>& argv, Direction direction) {
  if (argv.empty()) return;
  const ArgArray args(argv);
  ErrorPipe errors;
  const bool to_child = direction == Direction::ToChild;
  int ends[2];
  if (!velkor::detail::pipe_above_standard_streams(ends)) return;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  if (child == 0) {
    // The copy on 0 or 1 has no close-on-exec flag; the originals close at exec.
    move_onto(to_child ? ends[0] : ends[1], to_child ? 0 : 1);
    errors.onto_stderr();
    exec_child(args);
  }
  ::close(to_child ? ends[0] : ends[1]);
  fd = to_child ? ends[1] : ends[0];
  pid = child;
  error_fd = errors.take_read_end();
  ::signal(SIGPIPE, SIG_IGN);
}

Pipe::~Pipe() {
  close_fd(fd);
  close_fd(error_fd);
  if (pid > 0 && !reaped) {
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  }
}

bool Pipe::write(const void* data, std::size_t len) {
  return write(data, len, std::function<bool()>{}) == WriteResult::Written;
}

// The descriptor stays blocking; it is only written once poll says that the pipe has a free
// buffer, and then with at most PIPE_BUF bytes, which a free buffer takes without waiting.
Pipe::WriteResult Pipe::write(const void* data, std::size_t len,
                              const std::function<bool()>& stop) {
  if (fd < 0) return WriteResult::Failed;
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < len) {
    pollfd writable{fd, POLLOUT, 0};
    const int ready = ::poll(&writable, 1, kStopPollMs);
    if (ready < 0 && errno != EINTR) return WriteResult::Failed;
    if (ready <= 0) {
      if (stop && stop()) return WriteResult::Stopped;
      continue;
    }
    // POLLERR (the reader has gone) lets the write fail with EPIPE below.
    const std::size_t piece = std::min<std::size_t>(len - done, PIPE_BUF);
    const ssize_t n = ::write(fd, bytes + done, piece);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return WriteResult::Failed;
    }
  }
  return WriteResult::Written;
}

std::size_t Pipe::read(void* data, std::size_t len) {
  if (len == 0 || fd < 0) return 0;
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::read(fd, bytes + done, len - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return done;
    } else if (errno != EINTR) {
      break;
    }
  }
  return done;
}

int Pipe::finish() {
  // Closing first lets a ToChild child see end of input and end on its own.
  close_fd(fd);
  if (pid <= 0 || reaped) return exit_code;
  exit_code = exit_code_of(wait_status(static_cast<pid_t>(pid)));
  reaped = true;
  collect_errors();
  return exit_code;
}

void Pipe::terminate() {
  if (pid <= 0 || reaped) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<pid_t>(pid)) {
    reaped = true;
    exit_code = exit_code_of(status);
    collect_errors();
  }
}

void Pipe::kill() {
  terminate();
  close_fd(fd);
}

void Pipe::close_pipe() { close_fd(fd); }

// Everything the child wrote is in the pipe once it has ended (unless a grandchild still
// writes, which the non-blocking read does not wait for).
void Pipe::collect_errors() {
  char buffer[kMaxErrorOutput];
  while (error_fd >= 0 && error_output.size() < kMaxErrorOutput) {
    const ssize_t n = ::read(error_fd, buffer, kMaxErrorOutput - error_output.size());
    if (n > 0) {
      error_output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close_fd(error_fd);
}

}  // namespace velkor::audio::process

/*
 * Starts a child on three pipes, collects its output and reaps it. spawn() prepares everything
 * before the fork and hands back the parent's pipe ends, which BackgroundProcess owns from then
 * on. wait() polls those ends until output closes or time runs out, then takes the exit status.
 * run_process() builds on the same class, but leaves its input for wait() to write between reads.
 * After wait() the process is marked reaped, which stops later signals.
 */
#include "tests/support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velkor::test {
namespace {

void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int* in_fd,
            int* out_fd, int* err_fd) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  // Without this the program would inherit the write end of its own standard input and never see
  // end of file. The copies dup2 makes lack the flag, so descriptors 0 to 2 survive the exec.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) set_cloexec(fd);

  // Build the environment before forking: only async-signal-safe calls after fork.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& kv : options.env) env[kv.first] = kv.second;
  // Removal runs last, so a name in both env and unset_env ends up unset.
  for (const auto& name : options.unset_env) env.erase(name);
  std::vector<std::string> env_strings;
  for (const auto& kv : env) env_strings.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  // These pointers refer into env_strings, which must not change again before the exec. The same
  // holds for argp and args.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  // The reader of a gone-reader pipe is closed before the fork, so no process ever holds it.
  int gone[2] = {-1, -1};
  if (options.stdout_reader_gone) {
    if (pipe(gone) != 0) throw std::runtime_error("pipe failed");
    set_cloexec(gone[1]);
    close(gone[0]);
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // An ignored signal stays ignored across exec, and the constructor ignores SIGPIPE in the test
    // process. The reset lets the program meet a broken pipe as it normally would, and the signal
    // mask is emptied for the same reason.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], 0);
    if (options.stdout_reader_gone) {
      dup2(gone[1], 1);
    } else if (!options.stdout_path.empty()) {
      const int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    if (!options.inherit_stderr) dup2(err[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Closing comes after the redirections, which would otherwise reopen the descriptors.
    for (int fd : options.closed_fds) close(fd);
    execvpe(argp[0], argp.data(), envp.data());
    // Reached only when exec fails. As in a shell, 127 says that the program could not be started,
    // while the setup failures above give 126.
    _exit(127);
  }
  // The parent drops the child's ends. If it kept out[1] or err[1], its reads would never reach
  // end of file, even after the child had gone.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (gone[1] >= 0) close(gone[1]);
  *in_fd = in[1];
  *out_fd = out[0];
  *err_fd = err[0];
  if (options.inherit_stderr) {
    close(err[0]);
    *err_fd = -1;
  }
  return pid;
}

void fill_status(int status, ProcessResult& r) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  pid_ = spawn(argv, options, &in_fd_, &out_fd_, &err_fd_);
  if (!options.stdin_data.empty()) write_stdin(options.stdin_data);
}

BackgroundProcess::~BackgroundProcess() {
  // Once a child is reaped its pid may belong to another process, so it must not be signalled.
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void BackgroundProcess::write_stdin(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size() && in_fd_ >= 0) {
    const ssize_t n = ::write(in_fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
}

void BackgroundProcess::close_stdin() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void BackgroundProcess::send_signal(int sig) {
  if (!reaped_) kill(pid_, sig);
}

ProcessResult BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  ProcessResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  const auto feeding = [this] { return in_fd_ >= 0 && pending_written_ < pending_input_.size(); };
  // With no input to feed, standard input is closed at once; a child that reads to end of file
  // would otherwise wait until the timeout.
  if (close_after_pending_ && !feeding()) close_stdin();
  while (out_fd_ >= 0 || err_fd_ >= 0 || feeding()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left already counts as expired.
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    // Closed streams are left out, so n runs from 1 to 3 and the slots have no fixed meaning; the
    // loop below tells them apart by descriptor.
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (feeding()) fds[n++] = {in_fd_, POLLOUT, 0};
    const int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].fd == in_fd_) {
        if (!(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
        const ssize_t put = ::write(in_fd_, pending_input_.data() + pending_written_,
                                    pending_input_.size() - pending_written_);
        // A write may take only part of the input, and the next round goes on from this offset.
        if (put > 0) pending_written_ += static_cast<std::size_t>(put);
        // A child that closed its input (or exited) takes no more: stop feeding it.
        if (put < 0 && errno != EINTR && errno != EAGAIN) pending_written_ = pending_input_.size();
        if (!feeding() && close_after_pending_) close_stdin();
        continue;
      }
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out_fd_ ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A reference to the member, so setting it to -1 takes the stream out of the next poll and
        // lets the outer loop end.
        int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        close(fd);
        fd = -1;
      }
    }
  }
  int status = 0;
  if (r.timed_out) {
    waitpid(pid_, &status, 0);
  } else {
    // Output closed; the child may still be running (it could have closed its streams).
    while (true) {
      // Checked every 10 ms without blocking, so that the deadline still applies to a child that
      // closed its streams but runs on.
      const pid_t w = waitpid(pid_, &status, WNOHANG);
      if (w == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        r.timed_out = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
  }
  reaped_ = true;
  fill_status(status, r);
  return r;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessOptions o = options;
  // Cleared so that the constructor writes nothing. It would write all the input before any output
  // is read, and a child with a full output pipe would then stop reading.
  o.stdin_data.clear();
  BackgroundProcess p(argv, o);
  p.pending_input_ = options.stdin_data;
  p.close_after_pending_ = true;
  return p.wait(options.timeout);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // When end is npos the length is still larger than what remains, and substr cuts it to the
    // rest. "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace velkor::test

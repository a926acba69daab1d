#pragma once
// Runs a program the way a user's shell would: real pipes for standard input, output and
// error, an environment of our choosing, and an exit status or the signal that ended it.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::test {

struct ProcessResult {
  int exit_code = -1;   // exit status, or -1 when a signal ended the process
  int term_signal = 0;  // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string stdin_data;                     // written, then standard input is closed
  std::map<std::string, std::string> env;     // set (or, with an empty value, kept) on top
  std::vector<std::string> unset_env;         // removed from the child's environment
  std::string stdout_path;                    // redirect standard output to this file
  bool inherit_stderr = false;                // standard error goes to the test's own
  std::string cwd;                            // working directory of the child
  std::chrono::milliseconds timeout{120000};  // then SIGKILL
  // Standard descriptors (0, 1, 2) closed in the child before it starts, as the shell's
  // `<&-`, `>&-` and `2>&-` leave them; what it would have read or written there is empty.
  std::vector<int> closed_fds;
  // Standard output is a pipe whose reader has already gone, as for `prog | head -c 0`
  // once head has exited: every write to it fails with EPIPE (or raises SIGPIPE).
  bool stdout_reader_gone = false;
};

// Runs argv[0] (searched on PATH) to completion. Standard input is fed while the output is
// read, so a child that writes much before it has read all its input cannot block.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A child that keeps running while the test acts on it (signals, concurrent work).
// Threads: one thread drives a BackgroundProcess.
// Standard input stays open (a pipe) until close_stdin(); output is collected by wait().
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~BackgroundProcess();  // kills and reaps a child that is still running
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  void write_stdin(const std::string& data);
  void close_stdin();
  void send_signal(int sig);
  // Collects output until the child ends or the timeout passes (then SIGKILL).
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

 private:
  friend ProcessResult run_process(const std::vector<std::string>&, const ProcessOptions&);
  // Input that wait() writes, as the child reads it, before it closes standard input.
  std::string pending_input_;
  std::size_t pending_written_ = 0;
  bool close_after_pending_ = false;

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// The lines of a text (a program's output, a log file) without their line feeds; a last
// line without one counts too.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace velkor::test

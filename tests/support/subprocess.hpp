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
  int exit_code = -1;    // exit status, or -1 when a signal ended the process
  int term_signal = 0;   // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string stdin_data;                         // written, then standard input is closed
  std::map<std::string, std::string> env;         // set (or, with an empty value, kept) on top
  std::vector<std::string> unset_env;             // removed from the child's environment
  std::string stdout_path;                        // redirect standard output to this file
  std::string cwd;                                // working directory of the child
  std::chrono::milliseconds timeout{120000};      // then SIGKILL
};

// Runs argv[0] (searched on PATH) to completion.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A child that keeps running while the test acts on it (signals, concurrent work).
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
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

// A fresh empty directory under the system's temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

}  // namespace velkor::test

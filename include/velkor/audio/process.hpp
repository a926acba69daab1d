#pragma once
// Child processes for the outside audio tools (pactl, parec, paplay, osascript).
//
// Every child is started from an argument list with fork and execvp: no shell, no quoting,
// no splitting. Element 0 is the program, looked up on PATH by execvp. A program that cannot
// be executed is not seen at start: its child exits with status 127. Nothing here throws or
// logs; every failure comes back as a return value.
//
// The pipes made here are close-on-exec in the parent, so that a child started by another
// thread never holds this child's pipe open (a writer's close would otherwise not reach
// its reader as end of file).
//
// The first successful Pipe start sets SIGPIPE to ignored for the whole process, for good,
// so that writing to a pipe whose reader has gone fails with EPIPE instead of ending the
// process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velkor::audio::process {

// True when some non-empty entry of PATH holds name as an executable (access X_OK). An unset
// or empty PATH, an empty name and a name containing "/" give false.
bool available(const std::string& name);

// Runs argv with its standard output captured into out (cleared first) and its standard
// error discarded. True exactly when the program exited normally with status 0. An empty
// argv gives false.
bool run_capture(const std::vector<std::string>& argv, std::string& out);

// Runs argv with standard output and standard error discarded and waits for it. Returns the
// exit status 0-255, 127 when the program could not be executed, -1 when it was ended by a
// signal, when fork failed or when argv is empty.
int run_quiet(const std::vector<std::string>& argv);

// One running child and the parent's end of one pipe to its standard input (ToChild) or
// from its standard output (FromChild). The child's standard error goes into a second pipe
// that the child can never block on; once the child is reaped (finish, terminate, kill),
// the first kMaxErrorOutput bytes of it are in error_output, so that a holder can say what
// the tool reported when it failed.
//
// Threads: no lock. One holder uses it from one thread; the only exception is a reader
// thread blocked in read() while the holder's thread calls kill(), and then the holder must
// join the reader before the descriptor is closed (see LiveInputStream).
class Pipe {
 public:
  enum class Direction : int {
    ToChild = 0,    // the parent writes; the child reads it as standard input
    FromChild = 1,  // the parent reads the child's standard output (any value but 0)
  };

  // Starts argv. Never throws: a failed start (pipe or fork failed, empty argv) leaves
  // pid not above 0 and fd -1.
  Pipe(const std::vector<std::string>& argv, Direction direction);
  // Closes fd and polls once (WNOHANG) for the child's exit; never blocks, never kills.
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // The outcome of a write that may be stopped.
  enum class WriteResult : int { Written, Stopped, Failed };

  // Writes all len bytes (retrying EINTR). True when all were written, also for len 0;
  // false when fd is -1 or a write fails.
  bool write(const void* data, std::size_t len);
  // As write, for a holder that must be able to give up while the child is slow to read
  // (paplay takes its input in bursts, a second apart): while the pipe is full it waits at
  // most kStopPollMs at a time, and once stop returns true (tested after each wait, and at
  // once when a signal interrupts it) it returns Stopped with the rest unwritten. An empty
  // stop never stops.
  WriteResult write(const void* data, std::size_t len, const std::function<bool()>& stop);
  // Reads until len bytes are in, end of file or an error; returns the bytes read. A short
  // count means end of file or an error.
  std::size_t read(void* data, std::size_t len);
  // Closes fd, waits for the child once and returns its exit code (0-255, -1 for a signal);
  // later calls return the cached code. 0 when no child was started.
  int finish();
  // SIGKILL, reap, then close fd (terminate() then close_pipe()).
  void kill();
  // SIGKILL and reap, leaving fd open, so that a reader blocked in read() on another thread
  // drains the pipe and meets end of file before the holder closes the descriptor. Does
  // nothing to a child already reaped.
  void terminate();
  // Closes fd only.
  void close_pipe();

  // Longest wait of a stoppable write between two tests of its stop predicate, ms.
  static constexpr int kStopPollMs = 50;
  // The most of the child's standard error that is kept, bytes.
  static constexpr std::size_t kMaxErrorOutput = 4096;

  int fd = -1;               // the parent's end; -1 when closed or never opened
  std::int64_t pid = -1;     // the child's id; not above 0 = nothing was started
  bool reaped = false;       // the child has been waited for
  int exit_code = 0;         // once reaped: 0-255, or -1 when ended by a signal
  int error_fd = -1;         // read end of the child's standard error; closed once reaped
  std::string error_output;  // once reaped: what the child wrote to standard error

 private:
  void collect_errors();
};

}  // namespace velkor::audio::process

#include "velkor/audio/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace velkor::audio::process {
namespace {

namespace fs = std::filesystem;
using velkor::test::ScopedEnv;
using velkor::test::TempDir;

// A shell script called name in dir, with the given mode.
void script(const TempDir& dir, const std::string& name, const std::string& body, fs::perms mode) {
  std::ofstream(dir.file(name)) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(dir.file(name), mode);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProcessAvailable, SearchesOnlyNonEmptyPathEntries) {
  TempDir bin, cwd;
  script(bin, "velkor_probe", "exit 0", fs::perms::owner_all);
  script(bin, "velkor_plain", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
  script(cwd, "velkor_here", "exit 0", fs::perms::owner_all);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd.path());

  struct Case {
    std::optional<std::string> path;
    std::string name;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, "velkor_probe", false},
      {"", "velkor_probe", false},
      {"::" + bin.path() + ":", "velkor_probe", true},
      {"::" + bin.path() + ":", "velkor_plain", false},  // not executable
      {"::" + bin.path() + ":", "velkor_here", false},   // empty entries are not "."
      {".:" + bin.path(), "velkor_here", true},          // "." only when listed
      {bin.path(), "", false},
      {"/", bin.path().substr(1) + "/velkor_probe", false},  // names with "/" are refused
  };
  for (const Case& c : cases) {
    const ScopedEnv path("PATH", c.path);
    EXPECT_EQ(available(c.name), c.expected)
        << "PATH=" << c.path.value_or("(unset)") << " name=" << c.name;
  }
  fs::current_path(old_cwd);
}

TEST(ProcessRunCapture, ReturnsOutputAndExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {{"sh", "-c", "printf 'a b\\nc'; echo err >&2"}, true, "a b\nc"},
      {{"sh", "-c", "printf partial; exit 1"}, false, "partial"},
      {{"sh", "-c", "printf x; kill -9 $$"}, false, "x"},
      {{"velkor-no-such-program"}, false, ""},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(run_capture(c.argv, out), c.ok) << (c.argv.empty() ? "(empty)" : c.argv.back());
    EXPECT_EQ(out, c.out);
  }
}

TEST(ProcessRunCapture, ArgumentsPassUnchangedAndLongOutputIsWhole) {
  std::string out;
  // No shell of ours: spaces, quotes and $ reach the program as they are.
  ASSERT_TRUE(run_capture({"printf", "%s|%s|", "a 'b' $HOME", ""}, out));
  EXPECT_EQ(out, "a 'b' $HOME||");
  ASSERT_TRUE(run_capture({"head", "-c", "100000", "/dev/zero"}, out));
  EXPECT_EQ(out, std::string(100000, '\0'));
}

TEST(ProcessRunQuiet, ReturnsExitStatusOrMinusOneForSignal) {
  struct Case {
    std::vector<std::string> argv;
    int expected;
  };
  const Case cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 0"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "exit 255"}, 255},
      {{"velkor-no-such-program"}, 127},
      {{"sh", "-c", "kill -9 $$"}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_quiet(c.argv), c.expected) << (c.argv.empty() ? "(empty)" : c.argv.back());
  }
}

TEST(ProcessPipe, FromChildReadsUntilEndOfFile) {
  Pipe pipe({"printf", "0123456789"}, Pipe::Direction::FromChild);
  ASSERT_GT(pipe.pid, 0);
  ASSERT_GE(pipe.fd, 0);
  char buffer[4096];
  EXPECT_EQ(pipe.read(buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(pipe.read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(pipe.read(buffer, 0), 0u);
  EXPECT_EQ(pipe.finish(), 0);
  EXPECT_EQ(pipe.fd, -1);
  EXPECT_TRUE(pipe.reaped);
  EXPECT_EQ(pipe.read(buffer, sizeof buffer), 0u);
}

TEST(ProcessPipe, AnyDirectionButZeroReadsFromTheChild) {
  Pipe pipe({"printf", "x"}, static_cast<Pipe::Direction>(7));
  char c = 0;
  EXPECT_EQ(pipe.read(&c, 1), 1u);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(pipe.finish(), 0);
}

TEST(ProcessPipe, ToChildDeliversEveryByteAndFinishWaits) {
  TempDir dir;
  const std::string file = dir.file("out.bin");
  Pipe pipe({"sh", "-c", "cat > \"$0\"; exit 7", file}, Pipe::Direction::ToChild);
  ASSERT_GT(pipe.pid, 0);
  std::string data(300000, '\0');  // more than a pipe holds, so writes block and resume
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  EXPECT_TRUE(pipe.write(data.data(), data.size()));
  EXPECT_TRUE(pipe.write(data.data(), 0));
  EXPECT_EQ(pipe.finish(), 7);
  EXPECT_EQ(read_file(file), data);
  // The cached code: a second wait would find no child.
  EXPECT_EQ(pipe.finish(), 7);
  EXPECT_FALSE(pipe.write(data.data(), 1));
  pipe.kill();
  EXPECT_EQ(pipe.exit_code, 7);
}

TEST(ProcessPipe, WriteToAChildThatExitedFailsWithoutSignal) {
  Pipe pipe({"sh", "-c", "exit 5"}, Pipe::Direction::ToChild);
  ASSERT_GT(pipe.pid, 0);
  const std::vector<char> data(1 << 20, 'x');
  EXPECT_FALSE(pipe.write(data.data(), data.size()));
  EXPECT_EQ(pipe.finish(), 5);
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(ProcessPipe, MissingProgramIsSeenAsExitStatus127) {
  Pipe reader({"velkor-no-such-program"}, Pipe::Direction::FromChild);
  ASSERT_GT(reader.pid, 0);  // the fork succeeded; the exec failed in the child
  char c;
  EXPECT_EQ(reader.read(&c, 1), 0u);
  EXPECT_EQ(reader.finish(), 127);

  Pipe writer({"velkor-no-such-program"}, Pipe::Direction::ToChild);
  const std::vector<char> data(1 << 20, 'x');
  EXPECT_FALSE(writer.write(data.data(), data.size()));
  EXPECT_EQ(writer.finish(), 127);
}

// What the child says on standard error is kept for its holder once the child is reaped,
// however it is reaped, up to a bound; a child that says more than the pipe holds is not
// held up by it (it would otherwise block for ever in its write, and finish with it).
TEST(ProcessPipe, StandardErrorIsKeptOnceReaped) {
  enum class End { Finish, Terminate, Kill };
  struct Case {
    const char* name;
    std::string script;  // run by sh; "ready" on standard output when it is safe to end it
    End end;
    int exit_code;
    std::string said;
  };
  const std::size_t bound = Pipe::kMaxErrorOutput;
  const Case cases[] = {
      {"exited", "echo 'Stream error: No such entity' >&2; echo ready; exit 1", End::Finish, 1,
       "Stream error: No such entity\n"},
      {"killed", "echo before >&2; echo ready; exec sleep 60", End::Kill, -1, "before\n"},
      {"terminated", "echo before >&2; echo ready; exec sleep 60", End::Terminate, -1, "before\n"},
      {"silent", "echo ready", End::Finish, 0, ""},
      {"flood", "head -c 300000 /dev/zero | tr '\\0' x >&2; echo ready", End::Finish, 0,
       std::string(bound, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe({"sh", "-c", c.script}, Pipe::Direction::FromChild);
    ASSERT_GT(pipe.pid, 0);
    EXPECT_GT(pipe.error_fd, 2);
    char ready[6];
    ASSERT_EQ(pipe.read(ready, sizeof ready), sizeof ready);
    EXPECT_EQ(pipe.error_output, "");  // nothing is read before the reap
    switch (c.end) {
      case End::Finish:
        pipe.finish();
        break;
      case End::Terminate:
        pipe.terminate();
        break;
      case End::Kill:
        pipe.kill();
        break;
    }
    EXPECT_EQ(pipe.exit_code, c.exit_code);
    EXPECT_EQ(pipe.error_output, c.said);
    EXPECT_EQ(pipe.error_fd, -1);
  }
}

// A stoppable write to a child that does not read: it waits while the pipe is full and
// gives up once stop turns true, polling stop while it waits. A child that reads gets all.
TEST(ProcessPipe, StoppableWriteGivesUpWhileThePipeStaysFull) {
  const std::vector<char> data(1 << 20, 'x');  // far more than a pipe holds
  Pipe deaf({"sleep", "60"}, Pipe::Direction::ToChild);
  int polls = 0;
  EXPECT_EQ(deaf.write(data.data(), data.size(), [&polls] { return ++polls == 3; }),
            Pipe::WriteResult::Stopped);
  EXPECT_EQ(polls, 3);
  deaf.kill();
  EXPECT_EQ(deaf.write(data.data(), 1, [] { return false; }), Pipe::WriteResult::Failed);

  Pipe reader({"sh", "-c", "exec cat > /dev/null"}, Pipe::Direction::ToChild);
  EXPECT_EQ(reader.write(data.data(), data.size(), [] { return false; }),
            Pipe::WriteResult::Written);
  EXPECT_EQ(reader.finish(), 0);
}

TEST(ProcessPipe, KillEndsTheChildAndCloses) {
  Pipe pipe({"sleep", "60"}, Pipe::Direction::FromChild);
  ASSERT_GT(pipe.pid, 0);
  pipe.kill();
  EXPECT_TRUE(pipe.reaped);
  EXPECT_EQ(pipe.exit_code, -1);
  EXPECT_EQ(pipe.fd, -1);
  EXPECT_EQ(pipe.finish(), -1);
  pipe.kill();
  EXPECT_EQ(pipe.exit_code, -1);
}

TEST(ProcessPipe, TerminateKeepsTheDescriptorForTheReader) {
  Pipe pipe({"sh", "-c", "printf abc; exec sleep 60"}, Pipe::Direction::FromChild);
  ASSERT_GT(pipe.pid, 0);
  char buffer[3];
  ASSERT_EQ(pipe.read(buffer, 3), 3u);
  pipe.terminate();
  EXPECT_TRUE(pipe.reaped);
  EXPECT_EQ(pipe.exit_code, -1);
  ASSERT_GE(pipe.fd, 0);
  EXPECT_EQ(pipe.read(buffer, 3), 0u);  // end of file: the child is gone
  pipe.close_pipe();
  EXPECT_EQ(pipe.fd, -1);
}

TEST(ProcessPipe, DestructionNeitherWaitsNorKills) {
  pid_t child = -1;
  {
    Pipe pipe({"sleep", "60"}, Pipe::Direction::ToChild);
    ASSERT_GT(pipe.pid, 0);
    child = static_cast<pid_t>(pipe.pid);
  }
  EXPECT_EQ(::kill(child, 0), 0);  // still running
  ::kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST(ProcessPipe, NotStartedForAnEmptyArgumentList) {
  Pipe pipe({}, Pipe::Direction::ToChild);
  EXPECT_LE(pipe.pid, 0);
  EXPECT_EQ(pipe.fd, -1);
  EXPECT_FALSE(pipe.write("x", 1));
  char c;
  EXPECT_EQ(pipe.read(&c, 1), 0u);
  EXPECT_EQ(pipe.finish(), 0);
  pipe.kill();
}

TEST(ProcessPipe, PipeEndsAreNotInheritedByLaterChildren) {
  // A later child holding this pipe's write end would keep its reader from ever seeing end
  // of file; here it would keep cat running after finish closed our end.
  Pipe first({"cat"}, Pipe::Direction::ToChild);
  ASSERT_GE(first.fd, 0);
  std::string listing;
  ASSERT_TRUE(run_capture({"sh", "-c", "ls /proc/$$/fd"}, listing));
  std::istringstream fds(listing);
  for (std::string fd; fds >> fd;) EXPECT_NE(fd, std::to_string(first.fd));
  EXPECT_EQ(first.finish(), 0);
}

// With its standard input closed, the parent's pipe() hands out descriptor 0 itself, which
// must still become the child's standard input.
TEST(ProcessPipe, WorksWhenTheParentHasNoStandardInputOrOutput) {
  TempDir dir;
  const std::string file = dir.file("out.txt");
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        std::string out;
        const bool captured = run_capture({"printf", "seen"}, out);
        Pipe pipe({"sh", "-c", "cat > \"$0\"", file}, Pipe::Direction::ToChild);
        const bool written = pipe.write("hello", 5);
        std::_Exit(captured && out == "seen" && written && pipe.finish() == 0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(read_file(file), "hello");
}

}  // namespace
}  // namespace velkor::audio::process

// The tests' PulseAudio server as a program: what the Python and shell suites rely on.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/paths.hpp"
#include "tests/support/scoped_env.hpp"
#include "velkor/audio/process.hpp"

namespace velkor::test {
namespace {

using audio::process::Pipe;

// The program prints NAME=value lines and then READY. The test turns the lines into a map, uses
// them to run pactl as a client, then ends the server with SIGTERM.
TEST(PulseServerProgram, PrintsTheClientEnvironmentAndStopsOnSigterm) {
  Pipe program({build_dir() + "/tests/velkor_pulse_server"}, Pipe::Direction::FromChild);
  ASSERT_GT(program.pid, 0);
  std::string text;
  // One byte at a time: Pipe::read waits until its buffer is full or the child's output ends, and
  // a running server does neither after READY.
  char c;
  while (text.find("READY\n") == std::string::npos && program.read(&c, 1) == 1) text += c;
  ASSERT_NE(text.find("READY\n"), std::string::npos) << text;

  std::map<std::string, std::string> env;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first '=', so a value may hold more of them; the READY line has none and
    // is skipped.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  ASSERT_EQ(env.count("PULSE_SERVER"), 1u);
  const std::string runtime = env["XDG_RUNTIME_DIR"];
  ASSERT_TRUE(std::filesystem::exists(runtime));
  {
    const ScopedEnv server("PULSE_SERVER", env["PULSE_SERVER"]);
    const ScopedEnv config("PULSE_CLIENTCONFIG", env["PULSE_CLIENTCONFIG"]);
    std::string info;
    ASSERT_TRUE(audio::process::run_capture({"pactl", "info"}, info));
    // The newline in the pattern makes the whole name match, not just its beginning.
    EXPECT_NE(info.find("Default Sink: " + env["VELKOR_TEST_PULSE_SINK"] + "\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Default Source: " + env["VELKOR_TEST_PULSE_SOURCE"] + "\n"),
              std::string::npos)
        << info;
    // The server's default sample format line of `pactl info`.
    EXPECT_NE(info.find(": float32le 1ch 18000Hz\n"), std::string::npos) << info;
  }

  ::kill(static_cast<pid_t>(program.pid), SIGTERM);
  // finish() waits for the exit, so the directory check below cannot run ahead of the server's
  // clean-up.
  EXPECT_EQ(program.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(runtime));
}

}  // namespace
}  // namespace velkor::test

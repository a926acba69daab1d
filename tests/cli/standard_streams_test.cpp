// The program with its standard streams closed or broken, as a shell leaves them: `rx >&-`,
// `rx 2>&-`, `rx | head -c 10`. A closed stream stays closed (no file the program opens takes
// its number), so the decoded bytes and the error line never land in the log file; standard
// output that cannot be written is an error with status 2, whatever the mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/random_bytes.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_dir.hpp"

namespace velkor::test {
namespace {

std::string modem() { return build_dir() + "/cli/velkor-modem"; }

std::string shown(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

// True when every line of the text begins as the log writes one: "YYYY-mm-dd HH:MM:SS,mmm ".
bool only_log_lines(const std::string& text) {
  const std::string shape = "dddd-dd-dd dd:dd:dd,ddd ";
  for (const std::string& line : lines_of(text)) {
    if (line.size() <= shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
  }
  return true;
}

// One recording of a payload long enough that rx writes it in many pieces over about a
// second of decoding.
class StandardStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> bytes = random_bytes(2000, 20261231);
    payload_.assign(bytes.begin(), bytes.end());
    ProcessOptions o;
    o.cwd = dir_.path();
    o.stdin_data = payload_;
    const ProcessResult t = run_process({modem(), "tx", "--modem-wav", wav()}, o);
    ASSERT_EQ(t.exit_code, 0) << t.err;
  }

  std::string wav() const { return dir_.file("a.wav"); }
  std::string log() const { return dir_.file("log.txt"); }

  TempDir dir_;
  std::string payload_;
};

TEST_F(StandardStreams, ClosedDescriptorsStayClosedAndNothingLandsInTheLog) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> closed;
    int exit_code;
    bool payload_out;  // standard output (when open) carries the payload, else nothing
    std::string err;   // standard error when it is open
  } cases[] = {
      {"stdout closed",
       {"rx", "--modem-wav", wav()},
       {1},
       2,
       false,
       "error: cannot write to standard output: Bad file descriptor\n"},
      {"stdout and stdin closed",
       {"rx", "--modem-wav", wav()},
       {0, 1},
       2,
       false,
       "error: cannot write to standard output: Bad file descriptor\n"},
      {"stderr closed, failing run",
       {"rx", "--modem-wav", dir_.file("missing.wav")},
       {2},
       2,
       false,
       ""},
      {"stderr closed, good run", {"rx", "--modem-wav", wav()}, {2}, 0, true, ""},
      {"all three closed",
       {"rx", "--modem-wav", dir_.file("missing.wav")},
       {0, 1, 2},
       2,
       false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{modem()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--modem-debug");  // plenty of log lines around the payload
    ProcessOptions o;
    o.cwd = dir_.path();
    o.closed_fds = c.closed;
    const ProcessResult r = run_process(argv, o);
    EXPECT_EQ(r.exit_code, c.exit_code) << shown(argv) << "\n" << r.err;
    EXPECT_TRUE(r.out == (c.payload_out ? payload_ : "")) << r.out.size() << " bytes out";
    EXPECT_EQ(r.err, c.err);

    const std::string logged = read_file(log());
    EXPECT_NE(logged.find("velkor-modem rx starting"), std::string::npos) << logged;
    EXPECT_TRUE(only_log_lines(logged)) << logged;
    EXPECT_EQ(logged.find(payload_.substr(0, 13)), std::string::npos) << "payload in the log";
    EXPECT_EQ(logged.find("error: "), std::string::npos) << logged;
    std::remove(log().c_str());
  }
}

TEST_F(StandardStreams, OutputWhoseReaderHasGoneFailsWithStatusTwo) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"rx", "--modem-wav", wav()}, "error: cannot write to standard output: Broken pipe\n"},
      {{"tx", "--modem-wav", "/dev/stdout"}, "error: cannot write WAV: /dev/stdout\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{modem()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessOptions o;
    o.cwd = dir_.path();
    o.stdin_data = payload_;
    o.stdout_reader_gone = true;
    const ProcessResult r = run_process(argv, o);
    EXPECT_EQ(r.term_signal, 0) << shown(argv) << ": ended by a signal";
    EXPECT_EQ(r.exit_code, 2) << shown(argv);
    EXPECT_EQ(r.err, c.err) << shown(argv);
  }
}

// The same through a real pipe into head: head takes the first ten bytes and exits, and the
// next write that rx makes fails.
TEST_F(StandardStreams, HeadClosingThePipeEndsRxWithStatusTwo) {
  const std::string script = "'" + modem() + "' rx --modem-wav '" + wav() +
                             "' | head -c 10; echo \"rx status ${PIPESTATUS[0]}\" >&2";
  ProcessOptions o;
  o.cwd = dir_.path();
  const ProcessResult r = run_process({"bash", "-c", script}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == payload_.substr(0, 10));
  EXPECT_EQ(r.err, "error: cannot write to standard output: Broken pipe\nrx status 2\n");
}

}  // namespace
}  // namespace velkor::test

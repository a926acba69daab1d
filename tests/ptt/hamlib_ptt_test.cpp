/*
 * Checks how an endpoint text is split into host and port, then drives the PTT keyer over TCP
 * against a real daemon and a scripted one. Constructing a keyer connects, sends "T 1" and waits
 * for the status; destroying it sends "T 0". A failed key-up throws from the constructor after a
 * release has been tried, whereas a failed release is only logged. The tests therefore watch the
 * exception text, the bytes the server received and the log entries that the fixture collects
 * through a sink.
 */
#include "velkor/ptt/hamlib_ptt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/rigctld.hpp"
#include "tests/support/scripted_tcp_server.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::ptt {
namespace {

using test::Rigctld;
using test::ScriptedTcpServer;
using test::ScriptStep;

// ---- parse_endpoint -------------------------------------------------------------------

struct EndpointCase {
  std::string text;
  std::string host;
  int port;
};

// GoogleTest finds this overload through the namespace of EndpointCase. The quotes keep an empty
// text visible in a failure message.
void PrintTo(const EndpointCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class ParseEndpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(ParseEndpoint, GivesHostAndPort) {
  const EndpointCase& c = GetParam();
  const Endpoint e = parse_endpoint(c.text);
  EXPECT_EQ(e.host, c.host);
  EXPECT_EQ(e.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseEndpoint,
    ::testing::Values(EndpointCase{"radio.lan:4000", "radio.lan", 4000},
                      EndpointCase{"radio.lan", "radio.lan", 4532},
                      EndpointCase{":4000", "127.0.0.1", 4000},
                      EndpointCase{"radio.lan:", "radio.lan", 4532},
                      EndpointCase{"", "127.0.0.1", 4532}, EndpointCase{":", "127.0.0.1", 4532},
                      EndpointCase{"a:1:2", "a", 1},         // cut at the first colon
                      EndpointCase{"h:4000abc", "h", 4000},  // digits, then letters
                      EndpointCase{"h: +12", "h", 12},       // blanks and a sign, as stoi
                      EndpointCase{"h:-5", "h", -5},         // no range test here
                      EndpointCase{"h:2147483647", "h", 2147483647}),
    [](const auto& info) { return "text" + std::to_string(info.index); });

class ParseEndpointInvalid : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseEndpointInvalid, NamesThePortText) {
  const std::string port_text = GetParam();
  try {
    // The message must quote everything after the first colon, unshortened: "host:x1:2" reports
    // 'x1:2'.
    parse_endpoint("host:" + port_text);
    FAIL() << "no error for '" << port_text << "'";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid --hamlib-ptt port '" + port_text + "'");
  }
}

// 2147483648 is one more than a 32-bit int holds. A single blank is not an empty port, so it is an
// error and does not fall back to 4532.
INSTANTIATE_TEST_SUITE_P(Texts, ParseEndpointInvalid,
                         ::testing::Values("abc", "2147483648", "99999999999999999999", " ", "-",
                                           "x1:2"),
                         [](const auto& info) { return "port" + std::to_string(info.index); });

// ---- keyer ----------------------------------------------------------------------------

struct LogEntry {
  LogLevel level;
  std::string name;
  std::string message;
};

// Collects the process-wide log at DEBUG for the duration of a test.
class HamlibPttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so TearDown has to silence the log before the fixture goes away.
    Logger::configure_sink(
        [this](LogLevel level, const std::string& name, const std::string& message) {
          log_.push_back({level, name, message});
        },
        LogLevel::Debug);
  }
  void TearDown() override { Logger::silence(); }

  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const LogEntry& e : log_) {
      // Checked for each entry, whatever its level, so a line under another logger name fails any
      // test that asks for messages.
      EXPECT_EQ(e.name, "velkor.ptt");
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }

  // Runs a keyer against a scripted daemon; returns the constructor's error text, if any.
  std::optional<std::string> key_against(ScriptedTcpServer& server) {
    try {
      // The keyer lives only for this statement's block. On success its destructor has already
      // sent the release and logged the outcome when the function returns; if the constructor
      // throws, no destructor runs and the release is the constructor's own work.
      HamlibPtt ptt(server.endpoint());
    } catch (const PTTError& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }

  std::vector<LogEntry> log_;
};

TEST_F(HamlibPttTest, KeysAndReleasesTheRealDaemon) {
  Rigctld rig;
  // The rig must start unkeyed, or the "0" after the block would prove nothing.
  ASSERT_EQ(rig.query("t"), "0");
  {
    // The inner block ends the keyer's life, so the next query sees the state after the release.
    HamlibPtt ptt(rig.endpoint());
    EXPECT_EQ(rig.query("t"), "1");
  }
  EXPECT_EQ(rig.query("t"), "0");
  const std::string where = rig.endpoint();
  EXPECT_EQ(messages(LogLevel::Debug),
            (std::vector<std::string>{"hamlib PTT: connecting to " + where,
                                      "hamlib PTT: keyed, waiting 100 ms",
                                      "hamlib PTT: holding tail 100 ms", "hamlib PTT: released"}));
  EXPECT_TRUE(messages(LogLevel::Warning).empty());
}

TEST_F(HamlibPttTest, EmptyEndpointIsInactive) {
  { HamlibPtt ptt(""); }
  EXPECT_TRUE(log_.empty());
}

TEST_F(HamlibPttTest, BadPortFailsBeforeConnecting) {
  try {
    HamlibPtt ptt("127.0.0.1:rig");
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid --hamlib-ptt port 'rig'");
  }
  // The missing "connecting to" line shows that the port is parsed before any connection is tried.
  EXPECT_TRUE(log_.empty());
}

TEST_F(HamlibPttTest, ConnectFailures) {
  const int closed_port = test::free_tcp_port();
  // 70000 and -1 get through parse_endpoint, which has no range test, and are turned down only at
  // the connect step, as a PTTError and not a ConfigError. The .invalid domain is reserved and
  // never resolves.
  const struct {
    std::string endpoint;
    std::string message;
  } cases[] = {
      {":" + std::to_string(closed_port),
       "rigctld connect 127.0.0.1:" + std::to_string(closed_port) + " failed: Connection refused"},
      {"no-such-host.invalid:4532",
       "rigctld connect no-such-host.invalid:4532 failed: host not found"},
      // glibc would take 70000 as 4464; no service has such a port.
      {":70000", "rigctld connect 127.0.0.1:70000 failed: host not found"},
      {":-1", "rigctld connect 127.0.0.1:-1 failed: host not found"},
  };
  for (const auto& c : cases) {
    try {
      HamlibPtt ptt(c.endpoint);
      // ADD_FAILURE, unlike FAIL, lets the remaining cases run.
      ADD_FAILURE() << "no error for " << c.endpoint;
    } catch (const PTTError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(HamlibPttTest, ReplySplitOverSeveralPacketsIsJoined) {
  // Each outer entry answers one command and lists the chunks to send. The keyer must go on
  // reading until the line feed arrives, since no single chunk holds a whole status.
  ScriptedTcpServer server({{{"RP", "RT", " ", "0", "\n"}}, {{"RPRT 0\n"}}});
  EXPECT_EQ(key_against(server), std::nullopt);
  EXPECT_EQ(server.received(), "T 1\nT 0\n");
  EXPECT_TRUE(messages(LogLevel::Warning).empty());
}

TEST_F(HamlibPttTest, TabsAndTextAroundTheStatusAreAccepted) {
  // The status is searched for inside the reply: text before RPRT, a tab and blanks before the
  // number, and whatever follows the 0 do not matter.
  ScriptedTcpServer server({{{"set_ptt: RPRT\t 0 done\nmore"}}, {{"RPRT 0\n"}}});
  EXPECT_EQ(key_against(server), std::nullopt);
  EXPECT_EQ(server.received(), "T 1\nT 0\n");
}

// Each bad reply to "T 1" fails the key-up; the keyer then still sends "T 0" (answered
// here) and closes the socket.
struct BadReplyCase {
  std::vector<std::string> chunks;
  std::string message;
  // Whether the release is logged as failed: bytes left over from the bad reply can spoil
  // its reply; empty when that depends on how the kernel batches them.
  std::optional<bool> release_warns = false;
};

void PrintTo(const BadReplyCase& c, std::ostream* os) { *os << c.message; }

// Joins the log-collecting fixture with the parameter interface, so the cases can also check the
// release warning.
class HamlibPttBadReply : public HamlibPttTest,
                          public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(HamlibPttBadReply, FailsTheKeyUpAndReleases) {
  // The release is given a good answer in every case, so a warning can only come from bytes left
  // over from the bad reply.
  ScriptedTcpServer server({{GetParam().chunks}, {{"RPRT 0\n"}}});
  // An empty optional never equals a string, so a key-up that wrongly succeeds fails here too.
  EXPECT_EQ(key_against(server), GetParam().message);
  EXPECT_EQ(server.received(), "T 1\nT 0\n");
  if (GetParam().release_warns.has_value()) {
    EXPECT_EQ(messages(LogLevel::Warning).size(), *GetParam().release_warns ? 1u : 0u);
  }
}

// In the last case below it is sent as 40 and 23 bytes without a line feed. Nothing is left over
// then, and the release reads its own reply.
const std::string k63(63, 'x');

INSTANTIATE_TEST_SUITE_P(
    Replies, HamlibPttBadReply,
    ::testing::Values(
        BadReplyCase{{"RPRT -1\n"}, "rigctld T 1 rejected: RPRT -1"},
        BadReplyCase{{"RPRT 11\n"}, "rigctld T 1 rejected: RPRT 11"},
        BadReplyCase{{"OK\n"}, "rigctld T 1: unexpected reply 'OK\n'"},
        BadReplyCase{{"RPRT\n"}, "rigctld T 1: reply carries no status code ('RPRT\n')"},
        BadReplyCase{{"RPRT x\n"}, "rigctld T 1: reply carries no status code ('RPRT x\n')"},
        // 63 bytes fill the buffer; the line feed after them is left for the release to
        // read, alone (a reply without "RPRT") or followed by the daemon's "RPRT 0".
        BadReplyCase{{k63 + "\n"}, "rigctld T 1: unterminated reply '" + k63 + "'", std::nullopt},
        BadReplyCase{{k63.substr(0, 40), k63.substr(40)},
                     "rigctld T 1: unterminated reply '" + k63 + "'"}),
    [](const auto& info) { return "reply" + std::to_string(info.index); });

TEST_F(HamlibPttTest, RejectedKeyUpWhoseReleaseFailsIsLogged) {
  ScriptedTcpServer server({{{"RPRT -1\n"}, /*close_after=*/true}});
  // The caller gets the rejection, which is the first error; the failed release shows up only as a
  // warning.
  EXPECT_EQ(key_against(server), "rigctld T 1 rejected: RPRT -1");
  EXPECT_EQ(messages(LogLevel::Warning),
            std::vector<std::string>{"hamlib PTT: could not release after a failed key-up; the "
                                     "transmitter may still be keyed"});
}

TEST_F(HamlibPttTest, DaemonThatNeverAnswersTimesOut) {
  // With an empty script the commands are received but not answered. The expected text is that of
  // EAGAIN, which a blocking read reports when its receive timeout runs out.
  ScriptedTcpServer server({});
  EXPECT_EQ(key_against(server), "rigctld T 1: no reply (Resource temporarily unavailable)");
  // The release was tried as well, and timed out in turn.
  EXPECT_EQ(server.received(), "T 1\nT 0\n");
  EXPECT_EQ(messages(LogLevel::Warning),
            std::vector<std::string>{"hamlib PTT: could not release after a failed key-up; the "
                                     "transmitter may still be keyed"});
}

TEST_F(HamlibPttTest, DaemonThatClosesBeforeReplyingFailsTheKeyUp) {
  ScriptedTcpServer server({{{}, /*close_after=*/true}});
  // An orderly close makes the read return 0 bytes and is not a system error, hence the text for
  // error number 0, "Success".
  EXPECT_EQ(key_against(server), "rigctld T 1: no reply (Success)");
}

TEST_F(HamlibPttTest, DaemonThatGoesAwayDuringTheTransmissionIsLogged) {
  ScriptedTcpServer server({{{"RPRT 0\n"}, /*close_after=*/true}});
  EXPECT_EQ(key_against(server), std::nullopt);  // the destructor returned normally
  EXPECT_EQ(server.received(), "T 1\n");
  const std::vector<std::string> warnings = messages(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  // The kernel decides whether the send or the read notices the closed peer first.
  const std::string& w = warnings[0];
  // The "no reply" endings belong to the read of the answer, the "failed" endings to the send of T
  // 0.
  const std::string prefix = "hamlib PTT: release failed: rigctld T 0";
  EXPECT_TRUE(w == prefix + ": no reply (Success)" ||
              w == prefix + ": no reply (Connection reset by peer)" ||
              w == prefix + " failed: Broken pipe" ||
              w == prefix + " failed: Connection reset by peer")
      << w;
  // The tail is held before the release is tried, and "released" must not follow when the release
  // failed.
  EXPECT_EQ(messages(LogLevel::Debug).back(), "hamlib PTT: holding tail 100 ms");
}

}  // namespace
}  // namespace velkor::ptt

// The program on live audio: a private PulseAudio server's null sink carries what tx plays to
// rx listening on its monitor, and a real rigctld keys the dummy rig around the transmission.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/random_bytes.hpp"
#include "tests/support/rigctld.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_dir.hpp"

namespace velkor::test {
namespace {

std::string binary() { return build_dir() + "/cli/velkor-modem"; }

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class VelkorModemLive : public PulseTest {};

TEST_F(VelkorModemLive, TxIntoTheNullSinkWithPttIsHeardByRxOnPulseSource) {
  Rigctld rig;
  TempDir dir;
  const std::string text = "live over the null sink, keyed through rigctld. 73!";

  ProcessOptions rx_options;
  rx_options.cwd = dir.path();
  rx_options.env["PULSE_SOURCE"] = server().monitor_name();
  BackgroundProcess rx({binary(), "rx", "--modem-log-file", dir.file("rx.log")}, rx_options);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // capture running

  std::atomic<bool> tx_running{true};
  std::atomic<bool> seen_keyed{false};
  // One connection for the whole watch, as a second client of the rig would hold it.
  std::thread watch([&] {
    const int s = connect_loopback(rig.port());
    if (s < 0) return;
    while (tx_running) {
      std::string reply;
      char c;
      if (::send(s, "t\n", 2, MSG_NOSIGNAL) != 2) break;
      while (::recv(s, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
      if (reply == "1") seen_keyed = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(s);
  });
  ProcessOptions tx_options;
  tx_options.cwd = dir.path();
  tx_options.stdin_data = text;
  ProcessResult tx =
      run_process({binary(), "tx", "--modem-audio-output", "pulse:" + server().sink_name(),
                   "--hamlib-ptt", rig.endpoint(), "--modem-log-file", dir.file("tx.log")},
                  tx_options);
  tx_running = false;
  watch.join();
  EXPECT_EQ(tx.exit_code, 0) << tx.err;
  EXPECT_EQ(tx.err, "");
  EXPECT_TRUE(seen_keyed) << "the transmitter was never keyed";
  EXPECT_EQ(rig.query("t"), "0") << "the transmitter was not released";

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rx.send_signal(SIGINT);
  ProcessResult got = rx.wait(std::chrono::seconds(20));
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, text);
}

// A reader of standard output that has gone ends a live reception as it ends the WAV path:
// the first decoded bytes fail to be written, and rx exits by itself with status 2.
TEST_F(VelkorModemLive, RxWhoseOutputReaderHasGoneExitsWithStatusTwo) {
  TempDir dir;
  ProcessOptions rx_options;
  rx_options.cwd = dir.path();
  rx_options.stdout_reader_gone = true;
  rx_options.env["PULSE_SOURCE"] = server().monitor_name();
  BackgroundProcess rx({binary(), "rx", "--modem-baud", "1200"}, rx_options);

  // Long enough, with a preamble every four blocks (about 2 s at 1200 baud), that a capture
  // still starting up when the transmission begins catches a later block.
  const std::vector<std::uint8_t> bytes = random_bytes(156, 77);
  ProcessOptions tx_options;
  tx_options.cwd = dir.path();
  tx_options.stdin_data.assign(bytes.begin(), bytes.end());
  const ProcessResult tx = run_process({binary(), "tx", "--modem-baud", "1200",
                                        "--modem-audio-output", "pulse:" + server().sink_name()},
                                       tx_options);
  EXPECT_EQ(tx.exit_code, 0) << tx.err;

  const ProcessResult got = rx.wait(std::chrono::seconds(20));
  EXPECT_FALSE(got.timed_out) << "rx went on listening";
  EXPECT_EQ(got.term_signal, 0);
  EXPECT_EQ(got.exit_code, 2);
  EXPECT_EQ(got.err, "error: cannot write to standard output: Broken pipe\n");
}

// A bare --hamlib-ptt reaches for rigctld's own default endpoint on the local host.
TEST_F(VelkorModemLive, BarePttUsesTheLocalDefaultEndpoint) {
  const int busy = connect_loopback(4532);
  if (busy >= 0) {
    ::close(busy);
    GTEST_SKIP() << "something listens on 127.0.0.1:4532";
  }
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  o.stdin_data = "x";
  ProcessResult r = run_process(
      {binary(), "tx", "--hamlib-ptt", "--modem-audio-output", "pulse:" + server().sink_name()}, o);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: rigctld connect 127.0.0.1:4532 failed: Connection refused\n");
  EXPECT_EQ(r.out, "");
}

// Tune plays on the live output even when a WAV path is given (and writes no file), keeps
// playing until SIGINT, then exits 0.
TEST_F(VelkorModemLive, TunePlaysUntilInterrupted) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  BackgroundProcess tune(
      {binary(), "tx", "--modem-tune", "--modem-wav", dir.file("t.wav"), "--modem-audio-output",
       "pulse:" + server().sink_name(), "--modem-tx-volume", "50"},
      o);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  // Record a second of the monitor: the sweep's tones are there at half scale.
  BackgroundProcess rec({"parec", "--raw", "--format=float32le", "--rate=18000", "--channels=1",
                         "--latency-msec=20", "-d", server().monitor_name()},
                        o);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rec.send_signal(SIGTERM);
  ProcessResult recorded = rec.wait(std::chrono::seconds(10));
  std::vector<float> samples(recorded.out.size() / sizeof(float));
  std::memcpy(samples.data(), recorded.out.data(), samples.size() * sizeof(float));
  ASSERT_GT(samples.size(), 9000u);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.4f);
  EXPECT_LE(peak, 0.51f);

  tune.send_signal(SIGINT);
  ProcessResult r = tune.wait(std::chrono::seconds(10));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(dir.file("t.wav")));
}

}  // namespace
}  // namespace velkor::test

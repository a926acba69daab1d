// The program as a user runs it: a real subprocess with real pipes and files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_dir.hpp"

namespace velkor::test {
namespace {

// Runs the velkor-modem binary as a child process and checks its exit status, standard output and
// standard error separately. Each test makes its own TempDir and passes it as the working
// directory, so WAV files and the default log.txt land there and tests share no state. Most data
// paths are two runs in order: tx turns standard input into a WAV file, then rx decodes that file
// to standard output, which is compared with what went in. The tests that need a program still
// running start it in the background, sleep, and then send it a signal.
std::string binary() { return build_dir() + "/cli/velkor-modem"; }

// Puts the program's path first, as argv[0]. It takes an initializer_list, so it serves only calls
// with literal braces; the table-driven tests hold their arguments in vectors and build argv from
// binary() themselves.
std::vector<std::string> cmd(std::initializer_list<std::string> args) {
  std::vector<std::string> v{binary()};
  v.insert(v.end(), args);
  return v;
}

// Draws from all 256 byte values, so NUL, newline and bytes above 127 pass through the pipes as
// well. The distribution works on int because the standard does not allow character types there,
// hence the cast. The fixed seed makes a failing payload repeatable with the same standard
// library.
std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(byte(gen));
  return s;
}

TEST(VelkorModemCli, VersionAndHelpGoToStdoutWithStatusZero) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  ProcessResult v = run_process(cmd({"--version"}), o);
  EXPECT_EQ(v.exit_code, 0);
  // The match is exact, so this string has to change together with the program's version.
  EXPECT_EQ(v.out, "velkor-modem 1.1.0\n");
  EXPECT_EQ(v.err, "");

  ProcessResult h = run_process(cmd({"--help"}), o);
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_NE(h.out.find("Streaming MFSK modem."), std::string::npos);
  EXPECT_NE(h.out.find("Encode stdin bytes and transmit (or write to WAV)."), std::string::npos);
  EXPECT_NE(h.out.find("Receive (or read WAV) and decode to stdout bytes."), std::string::npos);
  EXPECT_NE(h.out.find("Display program version information and exit"), std::string::npos);
  EXPECT_EQ(h.err, "");
}

TEST(VelkorModemCli, TxHelpListsEveryOptionInOrderWithItsText) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  ProcessResult h = run_process(cmd({"tx", "-h"}), o);
  ASSERT_EQ(h.exit_code, 0) << h.err;
  // Neighbouring literals with no comma between them join into one piece, so a long description
  // must appear in the help as one unbroken run of text. A comma lost between two entries would
  // merge an option's name with its description and the search would fail.
  const std::vector<std::string> in_order = {
      "modem-layer configuration + sample-side I/O",
      "--modem-baud",
      "Symbol rate. Supported values: [45, 300, 1200].",
      "--modem-rs-data-bytes",
      "RS data bytes per block. Preset default depends on --modem-baud.",
      "--modem-rs-parity-bytes",
      "RS parity bytes per block. Preset default depends on --modem-baud.",
      "--modem-no-rs-crc",
      "Skip the CRC-32 inside the RS-protected region.",
      "--modem-sync-every-blocks",
      "Preamble inserted every N data blocks. Preset default: 4.",
      "--modem-num-tones",
      "Number of MFSK tones. 4 (default) is standard; 8/16 pack more bits per symbol at wider "
      "bandwidth and worse cliff. 2 halves throughput but fits narrow audio paths. 1 selects OOK "
      "(single carrier, on/off keying) -- narrowest bandwidth of any mode, still 1 bit per "
      "symbol. TX / RX must match.",
      "--modem-block-repeats",
      "Each block transmitted N times, round-robin. Preset default depends on --modem-baud.",
      "--modem-wav",
      "Read from / write to a WAV file instead of the live audio device.",
      "--modem-audio-output",
      "Audio output device for tx. Accepts a Pulse sink id (e.g. '42' -- from `pactl list short "
      "sinks`), a device index (same syntax, used when pactl doesn't know the id), a substring "
      "of a device name (e.g. 'USB'), or a Pulse sink name (e.g. 'virt'). Prefix with 'pulse:' "
      "to force the Pulse path (e.g. 'pulse:42'). Default: OS default output.",
      "--modem-audio-input",
      "Audio input device for rx. Same syntax as --modem-audio-output but matches against input "
      "devices / Pulse source names (e.g. 'virt.monitor') or ids from `pactl list short "
      "sources`. Default: OS default input.",
      "--modem-debug",
      "Verbose diagnostics (DEBUG level) in the log file: per-group decode results, offset "
      "estimates, etc.",
      "--modem-log-file",
      "Path to the log file (default: ./log.txt). stdout/stderr are never used for diagnostics.",
  };
  // CLI11 lists a subcommand's own options before its option groups.
  const std::vector<std::string> tx_only_in_order = {
      "--modem-tune",
      "Emit every tone of the selected mode in round-robin (one symbol each, cycling). No "
      "framing, no preamble, no stdin -- just clean tones for radio tuneup / audio path "
      "verification. Runs until Ctrl-C. Honours --modem-tx-volume and --hamlib-ptt.",
      "--modem-tx-volume",
      "TX peak amplitude, 0-100 (default: 100 = full scale). Bump if the downstream audio path is "
      "faint; drop to leave headroom for a hot chain.",
      "--hamlib-ptt",
      "Keyed PTT via rigctld before audio starts, released after.",
      "Only applied when playing to a live audio device.",
  };
  // The search restarts at 0 for the second list: the order is checked within each list, not
  // between the two.
  for (const auto* pieces : {&in_order, &tx_only_in_order}) {
    std::size_t pos = 0;
    for (const std::string& piece : *pieces) {
      const std::size_t at = h.out.find(piece, pos);
      ASSERT_NE(at, std::string::npos) << "missing or out of order: " << piece << "\n" << h.out;
      // Moving past the whole piece, not just to its start, keeps a mention from passing for an
      // option. The text of --modem-tune ends with "Honours --modem-tx-volume and --hamlib-ptt.";
      // once that piece is consumed, the next search for --modem-tx-volume has to find the
      // option's own entry further down.
      pos = at + piece.size();
    }
  }
  // Defaults are shown for the baud, the volume and the log file only.
  EXPECT_NE(h.out.find("--modem-baud FLOAT=300 "), std::string::npos) << h.out;
  // The trailing space closes the value: without it a default of 1000 would match too.
  EXPECT_NE(h.out.find("--modem-tx-volume INT=100 "), std::string::npos);
  EXPECT_NE(h.out.find("--modem-log-file TEXT=log.txt"), std::string::npos);
  std::size_t shown = 0;
  for (const char* type : {"FLOAT=", "INT=", "TEXT="}) {
    // Counts every default printed, whichever option it belongs to. None of the three type strings
    // is contained in another, so nothing is counted twice, and at + 1 moves each search past the
    // last hit so that the loop ends. The total of 3 is the three defaults found above, so an
    // option that starts to show a fourth fails here.
    for (std::size_t at = h.out.find(type); at != std::string::npos;
         at = h.out.find(type, at + 1)) {
      ++shown;
    }
  }
  EXPECT_EQ(shown, 3u) << h.out;

  ProcessResult rxh = run_process(cmd({"rx", "--help"}), o);
  ASSERT_EQ(rxh.exit_code, 0);
  // The search covers the whole text, so a shared option whose description merely mentions a
  // tx-only option would fail here as well.
  EXPECT_EQ(rxh.out.find("--modem-tune"), std::string::npos);
  EXPECT_EQ(rxh.out.find("--hamlib-ptt"), std::string::npos);
  EXPECT_NE(rxh.out.find("--modem-audio-input"), std::string::npos);
}

// -h or --help anywhere prints the help of the subcommand named before it and exits 0, also
// next to a value or an option the parser would refuse.
TEST(VelkorModemCli, HelpAnywhereWinsOverBadValues) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  // The expected texts come from the program itself, so the cases below compare whole outputs
  // without repeating them here.
  const std::string app_help = run_process(cmd({"-h"}), o).out;
  const std::string tx_help = run_process(cmd({"tx", "-h"}), o).out;
  const std::string rx_help = run_process(cmd({"rx", "-h"}), o).out;
  // These three checks prove that the reference texts are present and differ where it matters.
  // Without them, empty or identical help for all three would let every comparison below pass.
  ASSERT_NE(tx_help.find("--modem-tune"), std::string::npos) << tx_help;
  ASSERT_EQ(rx_help.find("--modem-tune"), std::string::npos) << rx_help;
  ASSERT_NE(app_help.find("SUBCOMMAND"), std::string::npos) << app_help;
  const struct {
    std::vector<std::string> args;
    // Refers to one of the three strings above, which outlive the table. The cases cover -h before
    // and after the bad value, -h where an option expects its value, and two subcommands: "rx tx
    // -h" gives the help of rx, the first one named. With -h ahead of any subcommand the program's
    // own help is expected.
    const std::string& help;
  } cases[] = {
      {{"tx", "--modem-num-tones", "3", "-h"}, tx_help},
      {{"tx", "-h", "--modem-num-tones", "3"}, tx_help},
      {{"tx", "--modem-baud", "fast", "--help"}, tx_help},
      {{"rx", "--modem-num-tones", "0", "--help"}, rx_help},
      {{"tx", "--modem-rs-data-bytes", "-h"}, tx_help},
      {{"tx", "--no-such-option", "-h"}, tx_help},
      {{"rx", "--modem-tune", "-h"}, rx_help},
      {{"rx", "tx", "-h"}, rx_help},
      {{"-h", "bogus"}, app_help},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const ProcessResult r = run_process(argv, o);
    EXPECT_EQ(r.exit_code, 0) << shown << r.err;
    EXPECT_EQ(r.out, c.help) << shown;
    EXPECT_EQ(r.err, "") << shown;
  }
}

TEST(VelkorModemCli, ParseFailuresExitTwoWithMessageOnStderrOnly) {
  TempDir dir;
  const std::string wav = dir.file("x.wav");
  // The first entry is a run with no arguments at all. The others cover two subcommands at once,
  // unknown names, a missing value, values that are not accepted, and options that belong to tx
  // given to rx. Only the status and the stream are fixed here; the wording of the message is left
  // open.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"tx", "rx"},
      {"rx", "tx"},
      {"tx", "--no-such-option"},
      {"tx", "--modem-num-tones", "3"},
      {"rx", "--modem-num-tones", "0"},
      {"tx", "--modem-baud", "fast"},
      {"tx", "--modem-rs-data-bytes"},
      {"rx", "--modem-tune"},
      {"rx", "--modem-tx-volume", "50"},
      {"rx", "--hamlib-ptt"},
      {"bogus"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.cwd = dir.path();
    ProcessResult r = run_process(argv, o);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err, "") << shown;
  }
}

// These command lines are well formed and fail on what the values mean: "--modem-baud 100" is a
// number, unlike "fast" in the test above, but not a supported rate. Here the message is compared
// in full, so any extra line on standard error fails the test.
TEST(VelkorModemCli, LibraryErrorsBecomeOneLineAndStatusTwo) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  o.stdin_data = "hello";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The last case has two faults, a missing file and a bad baud, and expects the message about the
  // baud: settings are reported ahead of the input file.
  const std::vector<Case> cases = {
      {{"tx", "--modem-baud", "100", "--modem-wav", dir.file("a.wav")},
       "error: baud 100 is not supported; use one of 45, 300, 1200\n"},
      {{"tx", "--modem-tx-volume", "101", "--modem-wav", dir.file("a.wav")},
       "error: tx_volume must be 0-100 (got 101)\n"},
      {{"tx", "--modem-wav", dir.file("a.wav"), "--hamlib-ptt"},
       "error: PTT is only valid with live audio TX; drop the WAV path or the PTT\n"},
      {{"tx", "--modem-sync-every-blocks", "0", "--modem-wav", dir.file("a.wav")},
       "error: sync_every_blocks must be >= 1\n"},
      {{"rx", "--modem-wav", dir.file("missing.wav"), "--modem-baud", "45.5"},
       "error: baud 45.5 is not supported; use one of 45, 300, 1200\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(argv, o);
    EXPECT_EQ(r.exit_code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(VelkorModemCli, WavRoundTripForEveryPreset) {
  TempDir dir;
  // 17 readable bytes followed by 300 random ones, 317 in all.
  const std::string text = "CQ CQ de velkor: " + random_text(300, 7);
  const std::vector<std::vector<std::string>> modes = {
      {"--modem-baud", "45"},
      {"--modem-baud", "300"},
      {"--modem-baud", "1200"},
      {"--modem-baud", "300", "--modem-num-tones", "1"},
      {"--modem-baud", "1200", "--modem-num-tones", "8", "--modem-no-rs-crc"},
      {"--modem-baud", "300", "--modem-rs-data-bytes", "40", "--modem-rs-parity-bytes", "16",
       "--modem-block-repeats", "1"},
  };
  for (const auto& mode : modes) {
    std::string shown;
    for (const auto& a : mode) shown += a + " ";
    // Every mode writes to the same path. The ASSERT on the tx status below leaves the test on
    // failure, so rx cannot decode the recording of an earlier mode and hide it.
    const std::string wav = dir.file("rt.wav");
    ProcessOptions o;
    o.cwd = dir.path();
    // mode[1] is the baud because each entry above starts with --modem-baud; a new entry has to
    // keep that order for this test to work. At 45 baud only the first 60 bytes are sent, 17
    // readable and 43 random, which keeps the slowest recording short.
    o.stdin_data = mode[1] == "45" ? text.substr(0, 60) : text;
    std::vector<std::string> tx{binary(), "tx", "--modem-wav", wav};
    tx.insert(tx.end(), mode.begin(), mode.end());
    ProcessResult t = run_process(tx, o);
    ASSERT_EQ(t.exit_code, 0) << shown << t.err;
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");

    std::vector<std::string> rx{binary(), "rx", "--modem-wav", wav};
    // The receiver gets the same mode options as the transmitter, since the two sides have to
    // agree on them to decode.
    rx.insert(rx.end(), mode.begin(), mode.end());
    // Fresh options leave the payload out of rx's standard input, so the bytes it prints can only
    // come from the WAV file.
    ProcessOptions ro;
    ro.cwd = dir.path();
    ProcessResult r = run_process(rx, ro);
    ASSERT_EQ(r.exit_code, 0) << shown << r.err;
    EXPECT_EQ(r.out, o.stdin_data) << shown;
    EXPECT_EQ(r.err, "");
  }
}

// No bytes to send is not an error: tx still has to write a WAV file that rx accepts, and rx has
// to finish with status 0 and print nothing.
TEST(VelkorModemCli, EmptyInputTransmitsAnEmptyStream) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  ProcessResult t = run_process(cmd({"tx", "--modem-wav", dir.file("e.wav")}), o);
  ASSERT_EQ(t.exit_code, 0) << t.err;
  ProcessResult r = run_process(cmd({"rx", "--modem-wav", dir.file("e.wav")}), o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(VelkorModemCli, DiagnosticsGoOnlyToTheLogFile) {
  TempDir dir;
  const std::string log = dir.file("modem.log");
  ProcessOptions o;
  o.cwd = dir.path();
  o.stdin_data = "logged run";
  ProcessResult t = run_process(
      cmd({"tx", "--modem-wav", dir.file("d.wav"), "--modem-debug", "--modem-log-file", log}), o);
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err, "");
  ProcessResult r = run_process(
      cmd({"rx", "--modem-wav", dir.file("d.wav"), "--modem-debug", "--modem-log-file", log}), o);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "logged run");
  EXPECT_EQ(r.err, "");
  // The log is read once, after both runs, and must still hold the line from tx. So the rx run has
  // to append to an existing log file, not truncate it.
  const std::string text = read_file(log);
  EXPECT_NE(text.find(" DEBUG velkor.cli: velkor-modem tx starting\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" DEBUG velkor.cli: velkor-modem rx starting\n"), std::string::npos);
  EXPECT_NE(text.find("velkor.decode"), std::string::npos);

  // Without --modem-debug the default log file in the working directory gets INFO and up only.
  ProcessResult q = run_process(cmd({"rx", "--modem-wav", dir.file("d.wav")}), o);
  ASSERT_EQ(q.exit_code, 0);
  // The "starting" lines are written at DEBUG level, so finding one here would mean that the
  // default level lets DEBUG through. The two runs above named another log file, so neither of
  // them wrote to log.txt.
  EXPECT_EQ(read_file(dir.file("log.txt")).find("starting"), std::string::npos);
}

TEST(VelkorModemCli, FailedWriteToStandardOutputIsAnError) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  o.stdin_data = "this must not vanish";
  // The recording has to carry data, or rx would have nothing to write and no write could fail.
  ASSERT_EQ(run_process(cmd({"tx", "--modem-wav", dir.file("f.wav")}), o).exit_code, 0);
  ProcessOptions full;
  full.cwd = dir.path();
  // On Linux, /dev/full opens normally and refuses each write with ENOSPC, which is where the "No
  // space left on device" below comes from.
  full.stdout_path = "/dev/full";
  ProcessResult r = run_process(cmd({"rx", "--modem-wav", dir.file("f.wav")}), full);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: cannot write to standard output: No space left on device\n");
}

// Opening PortAudio where no sound server and no card answer makes its ALSA and JACK back
// ends report every failed probe; those reports go to the log, never to standard error.
TEST(VelkorModemCli, AudioBackendProbesStayOffStandardError) {
  TempDir dir;
  ProcessOptions o;
  o.cwd = dir.path();
  // The runtime directory and the server address both point into the empty temporary directory, so
  // a sound server running on the machine is not found. The variables removed below could
  // otherwise carry the caller's own audio settings into the child.
  o.env["XDG_RUNTIME_DIR"] = dir.path();
  o.env["PULSE_SERVER"] = "unix:" + dir.file("no-such-socket");
  o.unset_env = {"PULSE_SOURCE", "PULSE_SINK", "ALSA_CONFIG_PATH"};
  // ALSA's plugins that fail to open here leak a few bytes and are unloaded before the exit,
  // so a sanitizer build's leak check would blame them on the program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appends to the inherited options instead of replacing them. With none set the value is
  // ":detect_leaks=0", and the leading colon is only a separator.
  o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  BackgroundProcess rx({binary(), "rx", "--modem-audio-input", "no-such-device", "--modem-debug",
                        "--modem-log-file", dir.file("probe.log")},
                       o);
  // Leaves time for the back ends to be opened and to report before the signal arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rx.send_signal(SIGINT);
  ProcessResult r = rx.wait(std::chrono::seconds(20));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "");
  // Both endings are valid, depending on the machine: with an input device rx listens until the
  // signal and exits 0, without one it fails by itself.
  if (r.exit_code == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    // No input device at all on this machine: one error line, nothing else.
    EXPECT_EQ(r.exit_code, 2);
    // rfind with position 0 can match only at the very start, so this is a prefix test; it also
    // fails on empty text.
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    // The first newline must be the last character, which means exactly one line: for "error: x\n"
    // the newline is at 8 and the size is 9. For empty text both sides would be npos and agree, so
    // the prefix check above is needed too.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Shows that the probes really reported something; otherwise a quiet standard error would prove
  // nothing. One back end is enough, as a machine may lack the other.
  const std::string log = read_file(dir.file("probe.log"));
  EXPECT_TRUE(log.find("velkor.audio: ALSA: ") != std::string::npos ||
              log.find("velkor.audio: JACK: ") != std::string::npos)
      << log;
}

// tx blocked in a read of an open, silent standard input ends at once on SIGINT or SIGTERM,
// with status 0, and the WAV file it wrote is complete and holds no data.
TEST(VelkorModemCli, StopSignalsEndABlockedTransmissionWithStatusZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    ProcessOptions o;
    o.cwd = dir.path();
    BackgroundProcess p(cmd({"tx", "--modem-wav", dir.file("s.wav")}), o);
    // Gives tx time to start and reach its read. A signal that came before the program handles it
    // would end the process by default action, and the status would not be 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.send_signal(sig);
    ProcessResult r = p.wait(std::chrono::seconds(10));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << "signal " << sig << ": " << r.err;
    EXPECT_EQ(r.err, "");
    // Decoding the file is the check that it was finished properly: rx has to accept it as a WAV
    // and find no payload in it.
    ProcessResult rx = run_process(cmd({"rx", "--modem-wav", dir.file("s.wav")}), o);
    EXPECT_EQ(rx.exit_code, 0) << rx.err;
    EXPECT_EQ(rx.out, "");
  }
}

}  // namespace
}  // namespace velkor::test

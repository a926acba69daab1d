// WAV input as users hand it to rx: through pipes (`cat a.wav |`, `sox ... -t wav - |`,
// another velkor-modem writing to /dev/stdout), cut short, or with a broken header. A pipe
// must give the same bytes as the file; a file that cannot be read is an error with status 2
// that says what is wrong, and one cut short is decoded as far as it goes with one WARNING in
// the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_processes.hpp"
#include "tests/support/idle_fifo_writer.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/random_bytes.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_fixtures.hpp"

namespace velkor::test {
namespace {

// The program, quoted for the shell.
std::string modem() { return "'" + build_dir() + "/cli/velkor-modem'"; }

uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

// The lines of the log that carry a level label.
std::vector<std::string> lines_with(const std::string& log, const std::string& label) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(log)) {
    if (line.find(" " + label + " ") != std::string::npos) found.push_back(line);
  }
  return found;
}

// Polls until done() holds; false once the timeout has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One transmission in a.wav and its payload in in.bin, in a directory where each command
// line runs (so the log file lands there too).
class WavInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> bytes = random_bytes(600, 4242);
    payload_.assign(bytes.begin(), bytes.end());
    const ProcessResult t = shell(modem() + " tx --modem-wav a.wav", payload_);
    ASSERT_EQ(t.exit_code, 0) << t.err;
    const ProcessResult p = shell("cat > in.bin", payload_);
    ASSERT_EQ(p.exit_code, 0) << p.err;
  }

  // Runs a command line in bash with pipefail: the status is that of the first stage that
  // failed.
  ProcessResult shell(const std::string& script, const std::string& input = "") {
    ProcessOptions o;
    o.cwd = dir_.path();
    o.stdin_data = input;
    return run_process({"bash", "-c", "set -o pipefail; " + script}, o);
  }

  std::string log() const { return read_file(dir_.file("log.txt")); }
  void clear_log() const { std::remove(dir_.file("log.txt").c_str()); }

  TempDir dir_;
  std::string payload_;
};

TEST_F(WavInput, PipedWavDecodesAsTheFile) {
  // sox -V1 keeps its warning about the sizes it cannot fill in off standard error.
  const struct {
    std::string name;
    std::string script;
  } cases[] = {
      {"the file itself", modem() + " rx --modem-wav a.wav"},
      {"cat into /dev/stdin", "cat a.wav | " + modem() + " rx --modem-wav /dev/stdin"},
      {"a redirected file as /dev/stdin", modem() + " rx --modem-wav /dev/stdin < a.wav"},
      {"a named pipe", "mkfifo f.wav && { cat a.wav > f.wav & " + modem() +
                           " rx --modem-wav f.wav; s=$?; wait $! && exit $s; }"},
      {"sox float onto a pipe",
       "sox -V1 a.wav -t wav - | " + modem() + " rx --modem-wav /dev/stdin"},
      {"sox 16-bit onto a pipe", "sox -V1 a.wav -b 16 -e signed-integer -t wav - | " + modem() +
                                     " rx --modem-wav /dev/stdin"},
      {"sox 24-bit stereo onto a pipe", "sox -V1 a.wav -c 2 -b 24 -e signed-integer -t wav - | " +
                                            modem() + " rx --modem-wav /dev/stdin"},
      {"sox's pipe output kept in a file",
       "sox -V1 a.wav -t wav - > s.wav && " + modem() + " rx --modem-wav s.wav"},
      {"tx onto a pipe", modem() + " tx --modem-wav /dev/stdout < in.bin | " + modem() +
                             " rx --modem-wav /dev/stdin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    const ProcessResult r = shell(c.script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), payload_.size());
    EXPECT_TRUE(r.out == payload_) << "the bytes differ";
    EXPECT_EQ(lines_with(log(), "WARNING"), std::vector<std::string>{}) << log();
  }
}

TEST_F(WavInput, TruncatedHeaderIsNamedAsSuch) {
  const struct {
    std::string script;
    std::string err;
  } cases[] = {
      {"head -c 30 a.wav > h.wav && " + modem() + " rx --modem-wav h.wav",
       "error: WAV header is truncated: h.wav\n"},
      {"head -c 30 a.wav | " + modem() + " rx --modem-wav /dev/stdin",
       "error: WAV header is truncated: /dev/stdin\n"},
      // The extensible layout of 24-bit audio, cut inside its sub-format.
      {"sox -V1 a.wav -b 24 -e signed-integer e.wav && head -c 50 e.wav > h.wav && " + modem() +
           " rx --modem-wav h.wav",
       "error: WAV header is truncated: h.wav\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = shell(c.script);
    EXPECT_EQ(r.exit_code, 2) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.out, "") << c.script;
  }
}

// AddressSanitizer reserves terabytes of address space up front: no limit on it can hold.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(WavInput, HeaderClaimingHugeFramesLeavesMemoryBounded) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit does not work under ASan";
  // 65535 channels of 64-bit float, 512 KiB a frame, and 4 GiB of data promised: a read of
  // all the frames the header allows in one go would take every byte of that.
  const std::string header = Bytes().text("RIFF").u32(0xFFFFFFFF).text("WAVE").str() +
                             chunk("fmt ", fmt_body(3, 65535, 18000, 64)) +
                             Bytes().text("data").u32(0xFFFFFFFF).str();
  write_bytes(dir_.file("wide.wav"), header);
  write_bytes(dir_.file("wide4.wav"), header + std::string(4 * 65535 * 8, '\0'));
  // 256 MiB of address space: a few times what a reception needs.
  const std::string limited = "ulimit -v 262144 && ";
  const struct {
    std::string name;
    std::string script;
    std::string out;
  } cases[] = {
      {"a transmission, decoded within the limit", modem() + " rx --modem-wav a.wav", payload_},
      {"header alone, piped", "cat wide.wav | " + modem() + " rx --modem-wav /dev/stdin", ""},
      {"header and four frames, piped", "cat wide4.wav | " + modem() + " rx --modem-wav /dev/stdin",
       ""},
      {"header and 384 MiB of holes, a file",
       "cp wide.wav holes.wav && truncate -s 384M holes.wav && " + modem() +
           " rx --modem-wav holes.wav",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = shell(limited + c.script);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes out";
  }
}

TEST_F(WavInput, FormatThatCannotBeDecodedIsRefusedWithOrWithoutData) {
  const struct {
    std::string name;
    uint16_t tag, channels, bits;
    std::string err;
  } cases[] = {
      {"no channels", 1, 0, 16, "error: unsupported WAV channel count: 0 in bad.wav\n"},
      {"PCM of 4 bits", 1, 1, 4, "error: unsupported WAV PCM bit depth: 4 in bad.wav\n"},
      {"PCM of 12 bits", 1, 1, 12, "error: unsupported WAV PCM bit depth: 12 in bad.wav\n"},
      {"PCM of 64 bits", 1, 1, 64, "error: unsupported WAV PCM bit depth: 64 in bad.wav\n"},
      {"float of 16 bits", 3, 1, 16, "error: unsupported WAV float bit depth: 16\n"},
  };
  for (const auto& c : cases) {
    for (const std::string& data : {std::string(), std::string(64, '\x11')}) {
      SCOPED_TRACE(c.name + (data.empty() ? ", empty data" : ", 64 bytes of data"));
      write_bytes(dir_.file("bad.wav"), simple_wav(c.tag, c.channels, 18000, c.bits, data));
      const ProcessResult r = shell(modem() + " rx --modem-wav bad.wav");
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(WavInput, DataCutShortIsDecodedAsFarAsItGoesWithOneWarning) {
  const std::string wav = read_file(dir_.file("a.wav"));
  const std::size_t cut = 44 + 4 * 40000;  // about 2.2 s of the recording
  ASSERT_GT(wav.size(), cut + 4 * 18000);
  const uint32_t expected_frames = u32_at(wav, 40) / 4;
  const std::string numbers = std::to_string(expected_frames) + " frames expected, " +
                              std::to_string((cut - 44) / 4) + " found";
  const struct {
    std::string script;
    std::string path;
  } cases[] = {
      {"head -c " + std::to_string(cut) + " a.wav > cut.wav && " + modem() +
           " rx --modem-wav cut.wav",
       "cut.wav"},
      {"head -c " + std::to_string(cut) + " a.wav | " + modem() + " rx --modem-wav /dev/stdin",
       "/dev/stdin"},
  };
  std::string first_out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    clear_log();
    const ProcessResult r = shell(c.script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The blocks that were complete come out, in order.
    EXPECT_FALSE(r.out.empty());
    EXPECT_LT(r.out.size(), payload_.size());
    EXPECT_TRUE(payload_.compare(0, r.out.size(), r.out) == 0) << "not a prefix of the payload";
    if (first_out.empty()) first_out = r.out;
    EXPECT_TRUE(r.out == first_out) << "the pipe gave other bytes than the file";

    const std::vector<std::string> warnings = lines_with(log(), "WARNING");
    ASSERT_EQ(warnings.size(), 1u) << log();
    const std::string tail = "WARNING velkor.audio: WAV data of " + c.path +
                             " ends before the size in its header: " + numbers;
    EXPECT_EQ(warnings[0].substr(warnings[0].size() - std::min(tail.size(), warnings[0].size())),
              tail);
  }
}

// Ctrl-C or a SIGTERM while rx waits on a FIFO whose writer is idle ends it as a stop ends
// live reception: what had come is decoded and written, and the status is 0.
TEST_F(WavInput, StopSignalEndsAWaitOnAnIdleFifo) {
  const std::string wav = read_file(dir_.file("a.wav"));
  const std::size_t inside_data = 44 + 4 * 72000;  // 4 s of the recording
  ASSERT_GT(wav.size(), inside_data);
  const struct {
    std::string name;
    bool writer;          // a writer has the FIFO open (else rx waits to open it)
    std::size_t written;  // bytes of a.wav it sent before going idle
  } stalls[] = {
      {"no writer yet", false, 0},
      {"writer idle before the header", true, 0},
      {"writer idle inside the data", true, inside_data},
  };
  const std::chrono::seconds patience(5);
  for (const auto& stall : stalls) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(stall.name + (sig == SIGINT ? ", SIGINT" : ", SIGTERM"));
      clear_log();
      const std::string fifo = dir_.file("f.wav");
      std::remove(fifo.c_str());
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      ProcessOptions o;
      o.cwd = dir_.path();
      BackgroundProcess rx({build_dir() + "/cli/velkor-modem", "rx", "--modem-wav", "f.wav"}, o);
      std::unique_ptr<IdleFifoWriter> writer;
      if (stall.writer) {
        // rx opens the FIFO after installing its handlers: once it has, a signal is a stop.
        writer = std::make_unique<IdleFifoWriter>(fifo, patience);
        ASSERT_TRUE(writer->write(wav.substr(0, stall.written), patience));
        ASSERT_TRUE(writer->wait_drained(patience));
      } else {
        ASSERT_TRUE(eventually(
            [&] { return catches_signal(rx.pid(), SIGINT) && catches_signal(rx.pid(), SIGTERM); },
            patience));
      }
      // Asleep: waiting in the open or for the next bytes.
      ASSERT_TRUE(eventually([&] { return process_state(rx.pid()) == 'S'; }, patience));
      rx.send_signal(sig);
      const ProcessResult r = rx.wait(patience);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.term_signal, 0);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      // The blocks that had come whole, in order; a stop is not data cut short.
      EXPECT_EQ(r.out.empty(), stall.written == 0) << r.out.size() << " bytes out";
      EXPECT_TRUE(payload_.compare(0, r.out.size(), r.out) == 0) << "not a prefix of the payload";
      EXPECT_EQ(lines_with(log(), "WARNING"), std::vector<std::string>{}) << log();
    }
  }
}

}  // namespace
}  // namespace velkor::test

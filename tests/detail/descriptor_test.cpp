// Every descriptor the library opens stays off 0, 1 and 2, also in a process that runs with
// them closed (`prog >&-`): the log file, WAV files written and read, the pipes to child
// programs and the rigctld socket. Otherwise the first file opened would become "standard
// output", and the bytes meant for it would be written into that file.
//
// Each case runs in a fresh copy of this program (a death test) that closes its standard
// streams first; it exits 0 when the opener left them closed and got a descriptor of its
// own, else with a number saying what went wrong.
#include "velkor/detail/descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/rigctld.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_fixtures.hpp"
#include "velkor/audio/process.hpp"
#include "velkor/audio/wav.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/ptt/hamlib_ptt.hpp"

namespace velkor {
namespace {

using test::read_bytes;
using test::TempDir;

enum Outcome : int {
  kKeptClosed = 0,
  kStandardStreamTaken = 1,  // 0, 1 or 2 is open after the opener ran
  kNoDescriptor = 2,         // the opener itself failed
  kWrongResult = 3,          // it worked but did the wrong thing
};

bool standard_streams_closed() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  }
  return true;
}

// Closes 0, 1 and 2, runs the opener, and exits with its outcome (or kStandardStreamTaken).
[[noreturn]] void run_with_standard_streams_closed(const std::function<Outcome()>& opener) {
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  const Outcome outcome = opener();
  if (outcome != kKeptClosed) std::_Exit(outcome);
  std::_Exit(standard_streams_closed() ? kKeptClosed : kStandardStreamTaken);
}

// Where an opener works: a scratch directory and, for the keyer, a running rigctld.
struct Scene {
  const TempDir& dir;
  std::string rig_endpoint;
};

struct OpenerCase {
  const char* name;
  bool needs_rig;
  std::function<Outcome(const Scene&)> open;  // runs with 0, 1 and 2 closed
};

Outcome above(int fd) { return fd >= 3 ? kKeptClosed : fd < 0 ? kNoDescriptor : kWrongResult; }

const OpenerCase kOpeners[] = {
    {"helper_open", false,
     [](const Scene&) {
       return above(detail::open_above_standard_streams("/dev/null", O_RDONLY));
     }},
    {"helper_pipe", false,
     [](const Scene&) {
       int ends[2];
       if (!detail::pipe_above_standard_streams(ends)) return kNoDescriptor;
       return above(ends[0]) == kKeptClosed ? above(ends[1]) : above(ends[0]);
     }},
    {"log_file", false,
     [](const Scene& scene) {
       Logger::configure_file(scene.dir.file("modem.log"), LogLevel::Info);
       Logger::write(LogLevel::Info, "velkor.cli", "one line");
       if (!Logger::enabled(LogLevel::Info)) return kNoDescriptor;
       if (!standard_streams_closed()) return kStandardStreamTaken;
       return read_bytes(scene.dir.file("modem.log")).find("one line\n") != std::string::npos
                  ? kKeptClosed
                  : kWrongResult;
     }},
    {"wav_writer_and_reader", false,
     [](const Scene& scene) {
       const std::vector<float> samples = {0.25f, -0.5f};
       audio::WavWriter writer(scene.dir.file("a.wav"), 18000);
       writer.write(samples.data(), samples.size());
       if (above(writer.fd) != kKeptClosed) return above(writer.fd);
       writer.close();
       audio::WavReader reader(scene.dir.file("a.wav"));
       if (above(reader.fd) != kKeptClosed) return above(reader.fd);
       return reader.read(10) == samples ? kKeptClosed : kWrongResult;
     }},
    {"pipe_from_child", false,
     [](const Scene&) {
       audio::process::Pipe pipe({"echo", "from the child"},
                                 audio::process::Pipe::Direction::FromChild);
       if (above(pipe.fd) != kKeptClosed) return above(pipe.fd);
       if (!standard_streams_closed()) return kStandardStreamTaken;
       char text[64] = {};
       const std::size_t got = pipe.read(text, sizeof text - 1);
       return std::string(text, got) == "from the child\n" && pipe.finish() == 0 ? kKeptClosed
                                                                                 : kWrongResult;
     }},
    {"captured_child", false,
     [](const Scene&) {
       std::string out;
       return audio::process::run_capture({"echo", "captured"}, out) && out == "captured\n"
                  ? kKeptClosed
                  : kWrongResult;
     }},
    {"rigctld_socket", true,
     [](const Scene& scene) {
       ptt::HamlibPtt keyed(scene.rig_endpoint);
       return standard_streams_closed() ? kKeptClosed : kStandardStreamTaken;
     }},
};

void PrintTo(const OpenerCase& c, std::ostream* os) { *os << c.name; }

class OpenedDescriptors : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(OpenedDescriptors, StayAboveTheStandardStreams) {
  const OpenerCase& c = GetParam();
  if (c.needs_rig && !test::Rigctld::available()) GTEST_SKIP() << "rigctld is not installed";
  // The child is a fork of this process (no threads run here), so the daemon started below
  // serves it and is stopped by this process alone.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  std::optional<test::Rigctld> rig;
  if (c.needs_rig) rig.emplace();
  const Scene scene{dir, rig ? rig->endpoint() : ""};
  // Standard error is closed in the child, so nothing reaches the matcher.
  EXPECT_EXIT(run_with_standard_streams_closed([&] { return c.open(scene); }),
              ::testing::ExitedWithCode(kKeptClosed), "^$")
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(Openers, OpenedDescriptors, ::testing::ValuesIn(kOpeners),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor

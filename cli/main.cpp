// velkor-modem: bytes from standard input onto the air (or into a WAV file), and from the
// air (or a WAV file) to standard output. Diagnostics go to the log file only.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "velkor/api/api.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace {

// Set by the SIGINT/SIGTERM handler, never reset; polled by the library through
// stop_requested() and by the standard-input source.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// The default rigctld endpoint of a bare --hamlib-ptt: rigctld's own default port.
const char* const kDefaultPttEndpoint = "127.0.0.1:4532";

// A failed write to standard output: the decoded bytes would be lost, so the run fails.
class StdoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern "C" void handle_stop_signal(int) { stop_flag.store(true); }

bool read_stdin_chunk(std::vector<std::uint8_t>& chunk) {
  chunk.resize(4096);
  for (;;) {
    const ssize_t n = ::read(0, chunk.data(), chunk.size());
    if (n > 0) {
      chunk.resize(static_cast<std::size_t>(n));
      // A chunk that arrives together with the stop signal is dropped.
      return !stop_flag.load();
    }
    if (n < 0 && errno == EINTR && !stop_flag.load()) continue;
    chunk.clear();
    return false;
  }
}

bool stop_requested() { return stop_flag.load(); }

void write_stdout(const std::vector<std::uint8_t>& payload) {
  if (payload.empty()) return;
  if (std::fwrite(payload.data(), 1, payload.size(), stdout) != payload.size() ||
      std::fflush(stdout) != 0) {
    throw StdoutError(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
}

// Standard input, output or error may be closed when the program starts (`rx >&-`). Anything
// opened later would then take that number: the library keeps its own descriptors above 2,
// but the audio back ends (ALSA, JACK, the Pulse client) open theirs directly. Each closed
// one is therefore held by /dev/null opened the wrong way round, so that no later open lands
// there and the program's own use of it fails as on a closed descriptor: reading standard
// input or writing standard output or error gives EBADF.
void hold_closed_standard_streams() {
  const struct {
    int fd;
    int flags;  // the direction that the program never uses on it
  } streams[] = {{0, O_WRONLY}, {1, O_RDONLY}, {2, O_RDONLY}};
  for (const auto& s : streams) {
    if (::fcntl(s.fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: s.fd itself, since the lower ones are open by now.
    const int held = ::open("/dev/null", s.flags | O_CLOEXEC);
    if (held >= 0 && held != s.fd) ::close(held);
  }
}

// A reader of standard output that has gone (`rx ... | head -c 10`) is a failed write like
// any other: "cannot write to standard output", status 2, in every mode, rather than a
// silent death by SIGPIPE in some modes and an error in those where the audio pipes have
// set SIGPIPE aside already.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

// True when -h or --help stands anywhere among the arguments (before a "--"). CLI11 checks
// option values before it looks for help, so "tx --modem-num-tones 3 -h" would otherwise
// fail; help asked for anywhere wins.
bool help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

// Parses the command line. Returns the exit status when the run ends here (help, version or a
// parse error), else -1.
int parse_command_line(velkor::cli::CommandLine& cl, int argc, char** argv) {
  try {
    cl.app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0 && help_requested(argc, argv)) {
      // The help of the subcommand named before the fault, as CLI11 would have shown it.
      return cl.app.exit(CLI::CallForHelp(), std::cout, std::cerr) == 0 ? 0 : 2;
    }
    return cl.app.exit(e, std::cout, std::cerr) == 0 ? 0 : 2;
  }
  return -1;
}

void install_stop_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handle_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR and sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

velkor::api::ModemOptions modem_options(const velkor::cli::CliModemOptions& r) {
  velkor::api::ModemOptions o;
  o.baud = r.baud;
  o.num_tones = r.num_tones;
  o.rs_crc_enabled = !r.no_rs_crc;
  if (r.rs_data_bytes_opt->count() > 0) o.rs_data_bytes = r.rs_data_bytes;
  if (r.rs_parity_bytes_opt->count() > 0) o.rs_parity_bytes = r.rs_parity_bytes;
  if (r.sync_every_blocks_opt->count() > 0) o.sync_every_blocks = r.sync_every_blocks;
  if (r.block_repeats_opt->count() > 0) o.block_repeats = r.block_repeats;
  return o;
}

// A --modem-wav given with an empty path names no file. Taken as absent it would send tx
// into the in-memory mode, which throws its samples away, so it is refused in both
// directions.
void require_wav_path(const velkor::cli::CliModemOptions& r) {
  if (r.wav_opt->count() > 0 && r.wav.empty()) {
    throw velkor::ConfigError("--modem-wav needs a file path (got an empty one)");
  }
}

void run_tx(const velkor::cli::CommandLine& cl) {
  const velkor::cli::CliModemOptions& r = cl.tx_modem;
  require_wav_path(r);
  const velkor::api::ModemOptions options = modem_options(r);
  velkor::api::TxTarget target;
  if (cl.tx_only.hamlib_ptt_opt->count() > 0) {
    target.ptt = cl.tx_only.hamlib_ptt.empty() ? kDefaultPttEndpoint : cl.tx_only.hamlib_ptt;
  }
  target.tune = cl.tx_only.tune;
  if (target.tune || r.wav_opt->count() == 0) {
    // Live output; an empty hint is the default device, and a WAV path given with tune is
    // ignored.
    target.audio_output = r.audio_output;
    target.use_audio_output = true;
  } else {
    target.wav = r.wav;
  }
  velkor::api::tx(read_stdin_chunk, options, cl.tx_only.tx_volume, target, stop_requested);
}

void run_rx(const velkor::cli::CommandLine& cl) {
  const velkor::cli::CliModemOptions& r = cl.rx_modem;
  require_wav_path(r);
  const velkor::api::ModemOptions options = modem_options(r);
  velkor::api::RxSource source;
  if (r.wav_opt->count() == 0) {
    source.audio_input = r.audio_input;
    if (source.audio_input.empty()) {
      if (const char* env = std::getenv("PULSE_SOURCE")) source.audio_input = env;
    }
    source.use_audio_input = true;
  } else {
    source.wav = r.wav;
  }
  velkor::api::rx(source, options, write_stdout, stop_requested);
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  ignore_broken_pipe_signal();
  velkor::cli::CommandLine cl;
  const int parse_status = parse_command_line(cl, argc, argv);
  if (parse_status >= 0) return parse_status;

  const bool tx = cl.is_tx();
  const velkor::cli::CliModemOptions& r = tx ? cl.tx_modem : cl.rx_modem;
  velkor::Logger::configure_file(r.log_file,
                                 r.debug ? velkor::LogLevel::Debug : velkor::LogLevel::Info);
  install_stop_handlers();
  static const std::string kLogName = "velkor.cli";
  velkor::log_message(kLogName, velkor::LogLevel::Debug, "velkor-modem ", tx ? "tx" : "rx",
                      " starting");

  try {
    if (tx) {
      run_tx(cl);
    } else {
      run_rx(cl);
    }
  } catch (const velkor::VelkorError& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    // Not a library error (a failed write to standard output, allocation, the standard
    // library): still one line and status 2 rather than an abort.
    std::fprintf(stderr, "error: %s\n", e.what());
    return 2;
  }
  return 0;
}

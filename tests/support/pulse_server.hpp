#pragma once
// A private PulseAudio server for the tests: a user-mode daemon in a fresh temporary
// directory, nothing of the system's or the user's configuration read or written.
//
// The server runs the modem's own format, float32le mono at 18000 Hz, and holds one null
// sink, which is the default sink; its monitor is the default source. With the volumes at
// 100 % the null sink and its monitor pass samples through bit for bit, so what paplay
// plays, parec records unchanged. PortAudio reaches the same server through ALSA: the
// default ALSA device of the client environment goes to the default sink and source, and
// one extra ALSA device, alsa_device_name(), is bound to the null sink by name.
//
// Clients find the server through client_environment(); export_environment() puts it into
// this process, so that pactl, parec, paplay and PortAudio started from here use it.
//
// Threads: one thread starts and stops a server.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace velkor::test {

class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer();  // stop()
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon and waits (at most 20 s) until pactl answers. Throws
  // std::runtime_error with the daemon's log when it does not come up.
  void start();
  // Ends the daemon by its process id (SIGTERM, then SIGKILL after 5 s) and removes its
  // directory. Nothing when not running.
  void stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  const std::string& sink_name() const { return sink_name_; }
  std::string monitor_name() const { return sink_name_ + ".monitor"; }
  // An ALSA (so PortAudio) device bound to the null sink and its monitor by name.
  const std::string& alsa_device_name() const { return alsa_device_name_; }
  // An ALSA device that only plays (to the null sink): PortAudio lists no input channels.
  const std::string& alsa_playback_only_name() const { return alsa_playback_only_name_; }
  // The temporary directory; XDG_RUNTIME_DIR of the server is runtime_dir().
  const std::string& directory() const { return dir_; }
  std::string runtime_dir() const { return dir_ + "/runtime"; }
  // "unix:" + the server's socket.
  std::string server_address() const;

  // NAME, VALUE pairs a client needs: XDG_RUNTIME_DIR, PULSE_SERVER, PULSE_CLIENTCONFIG (no
  // autospawn, a private cookie file), ALSA_CONFIG_PATH (the ALSA devices above),
  // JACK_NO_START_SERVER (PortAudio's JACK back end must not start a JACK server).
  std::vector<std::pair<std::string, std::string>> client_environment() const;
  // setenv()s client_environment() in this process and unsets PULSE_SINK and PULSE_SOURCE.
  void export_environment() const;

 private:
  std::string dir_;
  std::string sink_name_ = "velkor_test_sink";
  std::string alsa_device_name_ = "velkor_test_pcm";
  std::string alsa_playback_only_name_ = "velkor_playback_only";
  pid_t pid_ = -1;
};

// The process's one shared server: started and exported on the first call, stopped when the
// process exits. Throws like PulseServer::start.
PulseServer& shared_pulse_server();

// Fixture for tests that play or record: makes sure the shared server runs, and arms an
// alarm so that a test that blocks in a device call ends the process instead of hanging.
class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  PulseServer& server() { return shared_pulse_server(); }
};

}  // namespace velkor::test

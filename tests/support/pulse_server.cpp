#include "tests/support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velkor::test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (searched on PATH) with this process's environment plus env, its standard
// output and error appended to log_path ("" = /dev/null). The child dies with this process.
pid_t spawn(const std::vector<std::string>& argv, const Env& env, const std::string& log_path) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs, env_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  for (std::string& e : env_strings) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  const std::string out = log_path.empty() ? "/dev/null" : log_path;

  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ::execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
  ::_exit(127);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

PulseServer::~PulseServer() { stop(); }

std::string PulseServer::server_address() const {
  return "unix:" + runtime_dir() + "/pulse/native";
}

Env PulseServer::client_environment() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir()},
          {"PULSE_SERVER", server_address()},
          {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"},
          {"ALSA_CONFIG_PATH", dir_ + "/asound.conf"},
          {"JACK_NO_START_SERVER", "1"}};
}

void PulseServer::export_environment() const {
  for (const auto& [name, value] : client_environment()) ::setenv(name.c_str(), value.c_str(), 1);
  ::unsetenv("PULSE_SINK");
  ::unsetenv("PULSE_SOURCE");
}

void PulseServer::start() {
  if (running()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "velkor-pulse-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  std::filesystem::create_directories(runtime_dir());
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_ + "/home");

  // The modem's own format, so that nothing is converted or resampled on the way; the
  // server never exits on its own. Samples travel over the socket, not through shared
  // memory: PulseAudio 16 can abort on a shared-memory block it fails to import (its bug
  // 824), which slow clients trigger. No real-time priority and no CPU limit, so that a
  // loaded machine (ctest -j) neither starves the tests nor gets the server killed.
  write_file(dir_ + "/daemon.conf",
             "default-sample-format = float32le\n"
             "default-sample-rate = 18000\n"
             "alternate-sample-rate = 18000\n"
             "default-sample-channels = 1\n"
             "exit-idle-time = -1\n"
             "enable-shm = no\n"
             "enable-memfd = no\n"
             "realtime-scheduling = no\n"
             "high-priority = no\n"
             "no-cpu-limit = yes\n");
  // Without norewinds=1 the monitor loses the start of every stream.
  write_file(dir_ + "/server.pa",
             "load-module module-native-protocol-unix auth-anonymous=1\n"
             "load-module module-null-sink sink_name=" +
                 sink_name_ +
                 " norewinds=1 rate=18000 channels=1 format=float32le\n"
                 "set-default-sink " +
                 sink_name_ + "\nset-default-source " + monitor_name() + "\n");
  write_file(
      dir_ + "/client.conf",
      "autospawn = no\nenable-shm = no\nenable-memfd = no\ncookie-file = " + dir_ + "/cookie\n");
  // A self-contained ALSA set-up (the system's would have PortAudio probe, and complain
  // about, every card plugin there is): the default device is the server's default sink and
  // source, one more device is bound to the null sink by name, and a last one only plays.
  write_file(dir_ + "/asound.conf",
             "pcm.!default { type pulse }\n"
             "ctl.!default { type pulse }\n"
             "pcm." +
                 alsa_device_name_ + " {\n  type pulse\n  device \"" + sink_name_ +
                 "\"\n  hint { show on description \"velkor test null sink\" }\n}\n"
                 "pcm." +
                 alsa_playback_only_name_ + " {\n  type asym\n  playback.pcm \"" +
                 alsa_device_name_ +
                 "\"\n  hint { show on description \"velkor test playback only\" }\n}\n");

  const Env daemon_env = {{"XDG_RUNTIME_DIR", runtime_dir()},
                          {"PULSE_CONFIG", dir_ + "/daemon.conf"},
                          {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"},
                          {"HOME", dir_ + "/home"},
                          {"XDG_CONFIG_HOME", dir_ + "/home/.config"}};
  const std::string log = dir_ + "/pulseaudio.log";
  pid_ =
      spawn({"pulseaudio", "--daemonize=no", "--use-pid-file=no", "-n", "-F", dir_ + "/server.pa"},
            daemon_env, log);
  if (pid_ < 0) throw std::runtime_error("fork failed for pulseaudio");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      const std::string text = read_text(log);
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("pulseaudio exited at start:\n" + text);
    }
    const pid_t probe = spawn({"pactl", "info"}, client_environment(), "");
    if (probe > 0 && wait_for(probe) == 0) return;
    if (std::chrono::steady_clock::now() > deadline) {
      const std::string text = read_text(log);
      stop();
      throw std::runtime_error("pulseaudio did not answer within 20 s:\n" + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void PulseServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        wait_for(pid_);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

PulseServer& shared_pulse_server() {
  static PulseServer server;
  if (!server.running()) {
    server.start();
    server.export_environment();
  }
  return server;
}

namespace {
// Longer than any single test that plays or records a few seconds of audio.
constexpr unsigned kTestAlarmSeconds = 120;
}  // namespace

void PulseTest::SetUp() {
  ASSERT_NO_THROW(shared_pulse_server());
  ::alarm(kTestAlarmSeconds);
}

void PulseTest::TearDown() { ::alarm(0); }

}  // namespace velkor::test

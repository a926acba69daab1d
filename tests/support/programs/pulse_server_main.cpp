// velkor_pulse_server: the tests' private PulseAudio server for suites that are not written
// in C++ (Python, shell). Starts the server, prints the client environment as NAME=VALUE
// lines, then the endpoint names, then the line READY, and serves until SIGTERM or SIGINT
// (or until its parent dies), when it stops the server and exits 0.
//
//   velkor_pulse_server > env.txt & ...; kill %1
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "tests/support/pulse_server.hpp"

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // The server must not outlive the suite that asked for it; a parent already gone before
  // the death signal was set up shows as adoption by init.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 1;

  velkor::test::PulseServer server;
  try {
    server.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor_pulse_server: %s\n", e.what());
    return 1;
  }
  for (const auto& [name, value] : server.client_environment()) {
    std::printf("%s=%s\n", name.c_str(), value.c_str());
  }
  std::printf("VELKOR_TEST_PULSE_SINK=%s\n", server.sink_name().c_str());
  std::printf("VELKOR_TEST_PULSE_SOURCE=%s\n", server.monitor_name().c_str());
  std::printf("VELKOR_TEST_ALSA_DEVICE=%s\n", server.alsa_device_name().c_str());
  std::printf("READY\n");
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}

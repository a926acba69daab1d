/*
 * Runs the given tool through run_process and folds its exit code and trimmed standard error into
 * one line.
 */
#include "tests/support/pulse_tool_reference.hpp"

#include <chrono>

#include "tests/support/subprocess.hpp"

namespace velkor::test {

std::string pulse_tool_failure(const std::string& tool, const std::string& endpoint) {
  ProcessOptions o;
  // 4000 zero bytes are 1000 mono float32 samples of silence, input that only paplay needs.
  if (tool == "paplay") o.stdin_data = std::string(4000, '\0');
  o.timeout = std::chrono::seconds(20);  // a tool that does find the endpoint runs on
  const ProcessResult r =
      run_process({tool, "--device=" + endpoint, "--raw", "--format=float32le", "--channels=1"}, o);
  std::string said = r.err;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return tool + " exited " + std::to_string(r.exit_code) + ": " + said;
}

}  // namespace velkor::test

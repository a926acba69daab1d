/*
 * Adapts run_process to a simpler call: input goes to standard input, output is returned, and
 * standard error is inherited.
 */
#include "tests/support/run_program.hpp"

#include <chrono>
#include <stdexcept>

#include "tests/support/subprocess.hpp"

namespace velkor::test {

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input) {
  // argv[0] names the program, so an empty list is refused before anything starts.
  if (argv.empty()) throw std::invalid_argument("run_program: empty argv");
  ProcessOptions options;
  options.stdin_data = input;
  options.inherit_stderr = true;
  options.timeout = std::chrono::minutes(10);
  const ProcessResult r = run_process(argv, options);
  ProgramResult result;
  result.exit_status = r.exit_code;  // -1 unless it exited normally
  result.out = r.out;
  return result;
}

}  // namespace velkor::test

#pragma once
// Runs a program as a child process (no shell), feeds it standard input and collects its
// standard output; its standard error goes to the test's own. A thin wrapper over
// run_process (subprocess.hpp).
#include <string>
#include <vector>

namespace velkor::test {

struct ProgramResult {
  int exit_status = -1;  // the child's exit code; -1 when it did not exit normally
  std::string out;       // everything it wrote to standard output
};

// argv[0] is a path or a name looked up on PATH.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace velkor::test

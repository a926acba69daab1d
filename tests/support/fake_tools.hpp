#pragma once
// A private directory of stand-in programs for tools that are absent or must not really run
// (osascript on Linux, a failing pactl): each records its arguments, one call a line, and
// exits with a chosen status. Put path() on PATH (alone, or in front) to use them.
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace velkor::test {

class FakeTools {
 public:
  FakeTools() = default;  // in a fresh temporary directory, removed with the object
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  const std::string& path() const { return dir_.path(); }
  // A program called name that records "$1|$2|..." and exits with exit_status.
  void add(const std::string& name, int exit_status = 0);
  // A program called name that records its arguments and then runs the shell code body.
  void add_script(const std::string& name, const std::string& body);
  // The recorded calls of name, oldest first ("" for a call without arguments).
  std::vector<std::string> calls(const std::string& name) const;

 private:
  TempDir dir_;
};

}  // namespace velkor::test

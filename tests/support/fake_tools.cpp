#include "tests/support/fake_tools.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velkor::test {

namespace fs = std::filesystem;

void FakeTools::add(const std::string& name, int exit_status) {
  add_script(name, "exit " + std::to_string(exit_status));
}

void FakeTools::add_script(const std::string& name, const std::string& body) {
  const std::string file = dir_.file(name);
  {
    // The inner scope closes the file before anyone can run it; Linux refuses to execute a file
    // still open for writing.
    std::ofstream out(file);
    // Only shell built-ins before body: PATH may hold nothing but this directory.
    out << "#!/bin/sh\n"
        << "line=\"\"; sep=\"\"\n"
        << "for a in \"$@\"; do line=\"$line$sep$a\"; sep=\"|\"; done\n"
        << "printf '%s\\n' \"$line\" >> '" << file << ".calls'\n"
        << body << "\n";
    if (!out) throw std::runtime_error("cannot write " + file);
  }
  fs::permissions(file, fs::perms::owner_all);
}

// A tool that was never run has no .calls file, so the result is empty.
std::vector<std::string> FakeTools::calls(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(dir_.file(name + ".calls"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace velkor::test

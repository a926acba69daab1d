#pragma once
// Where the tests find the source tree, the build tree and the reference interpreter.
#include <string>

namespace velkor::test {

std::string source_dir();
std::string build_dir();
// Debian's interpreter, where python3-numpy lives (the first python3 on PATH may lack NumPy).
std::string python3();

}  // namespace velkor::test

/*
 * Feeds the same case lines to two programs and compares their output line by line. Line i of each
 * output answers case i, so exit status and line counts are checked before any line is compared. A
 * failed check there ends the function, while a differing case is recorded and the loop goes on to
 * the next.
 */
#include "tests/support/rng_reference.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>

#include "tests/support/paths.hpp"
#include "tests/support/run_program.hpp"

namespace velkor::test {
namespace {

// A trailing separator adds no empty part: "a\nb\n" gives two parts, which the line counts below
// depend on.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// Short enough to read in a failure message.
std::string brief(const std::string& s) { return s.size() <= 160 ? s : s.substr(0, 160) + "..."; }

}  // namespace

void expect_rng_cases_match_reference(const std::vector<std::string>& cases) {
  std::string input;
  for (const std::string& c : cases) input += c + '\n';

  const ProgramResult port = run_program({build_dir() + "/tests/rng/rng_dump"}, input);
  ASSERT_EQ(port.exit_status, 0) << "rng_dump failed";
  const ProgramResult reference =
      run_program({python3(), source_dir() + "/tests/rng/rng_reference.py"}, input);
  ASSERT_EQ(reference.exit_status, 0) << "rng_reference.py failed";

  const std::vector<std::string> got = split(port.out, '\n');
  const std::vector<std::string> want = split(reference.out, '\n');
  ASSERT_EQ(got.size(), cases.size());
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (got[i] == want[i]) continue;
    const std::vector<std::string> g = split(got[i], ' ');
    const std::vector<std::string> w = split(want[i], ' ');
    // k stops at the first differing word or at the end of the shorter line: "1 2" against "1 2 3"
    // gives k = 2 and prints "(end)" for the port.
    std::size_t k = 0;
    while (k < g.size() && k < w.size() && g[k] == w[k]) ++k;
    ADD_FAILURE() << "case: " << brief(cases[i]) << "\n  first difference at word " << k
                  << ": port " << (k < g.size() ? g[k] : "(end)") << ", reference "
                  << (k < w.size() ? w[k] : "(end)") << " (" << g.size() << " vs " << w.size()
                  << " words)";
  }
}

}  // namespace velkor::test

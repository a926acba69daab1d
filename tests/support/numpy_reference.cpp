/*
 * Passes a script and its input to the Python interpreter and reinterprets the captured output
 * bytes as doubles.
 */
#include "support/numpy_reference.hpp"

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/run_program.hpp"

namespace velkor::test {

std::vector<double> numpy_doubles(const std::string& script, const std::vector<std::string>& args,
                                  const std::string& input) {
  std::vector<std::string> argv{python3(), "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProgramResult r = run_program(argv, input);
  // EXPECT_EQ records the failure but carries on, hence the explicit return below.
  EXPECT_EQ(r.exit_status, 0) << "NumPy reference script failed";
  EXPECT_EQ(r.out.size() % sizeof(double), 0u);
  if (r.exit_status != 0) return {};
  // The division drops an incomplete last value: 20 bytes give 2 doubles, besides the failed size
  // check above.
  std::vector<double> values(r.out.size() / sizeof(double));
  if (!values.empty()) std::memcpy(values.data(), r.out.data(), values.size() * sizeof(double));
  return values;
}

}  // namespace velkor::test

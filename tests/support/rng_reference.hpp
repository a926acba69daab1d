#pragma once
// Runs generator cases through both the C++ generators (the rng_dump helper program) and
// NumPy / CPython (tests/rng/rng_reference.py under Debian's python3), and reports every case
// whose outputs differ as a GoogleTest failure naming the case and the first differing value.
//
// A case is one line: "numpy SEED OP ARGS..." or "python SEED OP ARGS...", its operations run
// in order on one generator (see rng_reference.py for the operations).
#include <string>
#include <vector>

namespace velkor::test {

void expect_rng_cases_match_reference(const std::vector<std::string>& cases);

}  // namespace velkor::test

#pragma once
// The children of this test process as /proc shows them, to tell whether the code under
// test left a child behind (running, or exited and never waited for: a zombie).
#include <sys/types.h>

#include <vector>

namespace velkor::test {

// Children of this process that have exited and were never reaped.
std::vector<pid_t> zombie_children();

}  // namespace velkor::test

#pragma once
// The children of this test process as /proc shows them, to tell whether the code under
// test left a child behind (running, or exited and never waited for: a zombie), and how far
// a child has got before the test acts on it.
#include <sys/types.h>

#include <vector>

namespace velkor::test {

// Children of this process that have exited and were never reaped.
std::vector<pid_t> zombie_children();

// The state letter of a process as /proc/PID/stat gives it ('R' running, 'S' asleep and
// wakeable by a signal, 'D', 'Z', ...); 0 once the process is gone.
char process_state(pid_t pid);

// Whether the process has a handler of its own installed for sig (SigCgt of
// /proc/PID/status): a signal sent before that would still meet the default action.
bool catches_signal(pid_t pid, int sig);

}  // namespace velkor::test

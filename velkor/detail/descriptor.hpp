#pragma once
// Descriptors that the library opens (the log file, WAV files, the rigctld socket, the pipes
// to pactl, parec and paplay) are kept off 0, 1 and 2.
//
// A process may start with standard input, output or error closed (`prog >&-`). open(),
// socket() and pipe() hand out the lowest free number, so the first file opened would then
// become "standard output": the decoded bytes would land in the log file, or an error line
// in a WAV file. Moving each new descriptor to 3 or above keeps a closed standard stream
// closed, and a write to it fails as it should.
//
// Threads: any thread; every call works on the descriptors it is given only.
#include <sys/types.h>

namespace velkor::detail {

// Returns fd itself when it is 3 or above. Otherwise returns a close-on-exec duplicate
// numbered 3 or above and closes fd. -1 with errno set when fd is negative or no duplicate
// could be made; fd is closed then too.
int above_standard_streams(int fd);

// open(2) with O_CLOEXEC added, its descriptor moved above the standard streams; -1 with
// errno set on failure.
int open_above_standard_streams(const char* path, int flags, mode_t mode = 0666);

// pipe2(2) with O_CLOEXEC, both ends moved above the standard streams. False with errno
// set (and nothing left open) on failure.
bool pipe_above_standard_streams(int ends[2]);

}  // namespace velkor::detail

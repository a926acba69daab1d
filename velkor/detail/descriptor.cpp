#include "velkor/detail/descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velkor::detail {
namespace {

// The first number that is none of standard input, output and error.
constexpr int kFirstFree = 3;

// close() that leaves errno as it was: the caller reports the earlier failure.
void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

int above_standard_streams(int fd) {
  if (fd < 0 || fd >= kFirstFree) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
  close_keeping_errno(fd);
  return moved;
}

int open_above_standard_streams(const char* path, int flags, mode_t mode) {
  return above_standard_streams(::open(path, flags | O_CLOEXEC, mode));
}

bool pipe_above_standard_streams(int ends[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  // Moved one after the other: the duplicate of the first end is never the number of the
  // second, which is still open while the first moves.
  ends[0] = above_standard_streams(raw[0]);
  ends[1] = above_standard_streams(raw[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  if (ends[0] >= 0) close_keeping_errno(ends[0]);
  if (ends[1] >= 0) close_keeping_errno(ends[1]);
  return false;
}

}  // namespace velkor::detail

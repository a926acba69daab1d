/*
 * Keeps a duplicate of descriptor 2 while it points at /dev/null, so that the destructor can put
 * it back.
 */
#include "tests/support/quiet_stderr.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace velkor::test {

QuietStderr::QuietStderr() : saved_(::dup(2)) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 2);
    ::close(null);
  }
}

QuietStderr::~QuietStderr() {
  if (saved_ >= 0) {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
}

}  // namespace velkor::test

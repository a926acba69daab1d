#include "tests/support/idle_fifo_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace velkor::test {
namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

IdleFifoWriter::IdleFifoWriter(const std::string& path, std::chrono::milliseconds timeout) {
  // A non-blocking open for writing fails with ENXIO until a reader has the FIFO open, where
  // a blocking one would hang the test if the reader never came. The descriptor stays
  // non-blocking, so that write() can give up too.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) return;
    if (errno != ENXIO && errno != EINTR) {
      throw std::runtime_error("IdleFifoWriter: cannot open " + path);
    }
    if (left_ms(deadline) == 0) throw std::runtime_error("IdleFifoWriter: no reader of " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

IdleFifoWriter::~IdleFifoWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool IdleFifoWriter::write(const std::string& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // EPIPE once the reader has gone (SIGPIPE is ignored by the tests that start children).
    const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p = {fd_, POLLOUT, 0};
    if (left_ms(deadline) == 0 || ::poll(&p, 1, left_ms(deadline)) == 0) return false;
  }
  return true;
}

bool IdleFifoWriter::wait_drained(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0) return false;
    if (unread == 0) return true;
    if (left_ms(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velkor::test

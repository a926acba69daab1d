#pragma once
// The writing end of a named pipe, held by the test: the program reading the pipe has a
// writer that is there but sends nothing more, so its reads wait and never see the end of
// the data, as behind `sleep 30 > fifo` or a recorder that has stalled.
//
// Threads: one thread uses an IdleFifoWriter.
#include <chrono>
#include <string>

namespace velkor::test {

class IdleFifoWriter {
 public:
  // Opens the FIFO at path for writing once a reader has it open, waiting up to timeout;
  // throws std::runtime_error when no reader comes.
  IdleFifoWriter(const std::string& path, std::chrono::milliseconds timeout);
  // Closes the writing end: the reader then meets the end of the data.
  ~IdleFifoWriter();
  IdleFifoWriter(const IdleFifoWriter&) = delete;
  IdleFifoWriter& operator=(const IdleFifoWriter&) = delete;

  // Writes all of bytes while the reader takes them; false when the reader has gone or the
  // timeout passed first.
  bool write(const std::string& bytes, std::chrono::milliseconds timeout);
  // Waits until the reader has taken every byte written; false after the timeout.
  bool wait_drained(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
};

}  // namespace velkor::test

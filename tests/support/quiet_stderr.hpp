#pragma once
// PortAudio's host APIs (ALSA, JACK) and PortAudio itself report on standard error while they
// look for devices or lose one; this keeps a test that opens PortAudio quiet, by pointing
// descriptor 2 at /dev/null for the object's lifetime.
//
// Threads: descriptor 2 is process-wide; make one on the test's thread.
namespace velkor::test {

class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace velkor::test

#pragma once
// Handing the GIL over around native work, safely also while the interpreter exits.
//
// When the main thread finishes, CPython finalises the interpreter under any daemon thread
// still running. From then on a thread that tries to take the GIL back is ended with
// pthread_exit, which unwinds its stack with a forced unwind. Started from a destructor
// (pybind11's gil_scoped_release takes the GIL back in its destructor), that unwind leaves a
// noexcept function and the process aborts with "terminate called without an active
// exception". Here a thread that can no longer have the GIL is parked instead: it blocks for
// good, touching nothing, and the process exits normally around it.
//
// A daemon thread may also still be computing when the main thread, done with the
// interpreter, goes on to exit() and destroys the library's static objects (tables and
// caches the decoder reads). So the end of finalisation waits until every thread that left
// the GIL here has either taken it back before or parked; every long-running call polls a
// stop predicate that says stop once the interpreter is exiting, so that wait is short.
//
// Threads: each object is made and destroyed on one thread, the one whose GIL state it
// changes.
#include <Python.h>

namespace velkor::python {

// True once the interpreter has begun to finalise.
bool interpreter_finalizing();

// Blocks the calling thread for the rest of the process, with every signal blocked, so
// that signal handlers keep running on the main thread.
[[noreturn]] void park_thread();

// Makes the end of the interpreter's finalisation wait for the threads released by
// GilRelease (see above). Called by the module body, with the GIL held.
void wait_for_released_threads_at_exit();

// Releases the GIL for the object's lifetime (the thread must hold it). The destructor takes
// it back, or parks the thread when the interpreter is exiting -- unless the release began
// during finalisation, on the finalising thread itself, which takes it back as usual.
class GilRelease {
 public:
  GilRelease();
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  bool finalising_;
  PyThreadState* state_;
};

// Takes the GIL for the object's lifetime, on any thread; parks the thread instead when the
// interpreter is exiting and the thread is not the one finalising it.
class GilAcquire {

 public:
  GilAcquire();
  ~GilAcquire();
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace velkor::python

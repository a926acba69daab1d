#include "python/gil.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velkor::python {
namespace {

// Threads between a GilRelease and the GIL's return, not parked. A thread counts once per
// GilRelease it is inside (on_bytes may call into the module again).
std::atomic<int> released_threads{0};
thread_local int release_depth = 0;

// Depth of the GilReleases this thread is inside that began during finalisation. Only the
// finalising thread holds the GIL then (every other thread that tries to take it is ended),
// so such a release was made by that thread -- a __del__ or a collection at exit calling
// the module -- and it takes the GIL back as usual: parking it would stop the exit itself.
thread_local int finalising_release_depth = 0;

// Whether this thread holds the GIL now.
bool holds_gil() {
  PyThreadState* mine = PyGILState_GetThisThreadState();
#if PY_VERSION_HEX >= 0x030D0000
  return mine != nullptr && PyThreadState_GetUnchecked() == mine;
#else
  return mine != nullptr && _PyThreadState_UncheckedGet() == mine;
#endif
}

// Whether this thread is the one finalising the interpreter (see above).
bool is_finalising_thread() { return finalising_release_depth > 0 || holds_gil(); }

// Whether the wait is registered with this interpreter run (Py_AtExit forgets its
// functions once it has called them). Read and written with the GIL held.
bool wait_registered = false;

// An upper bound, so that a call stuck in a device or a socket cannot hang the exit.
constexpr auto kExitWaitLimit = std::chrono::seconds(30);
constexpr auto kExitWaitStep = std::chrono::milliseconds(5);

// Py_AtExit function: runs at the very end of finalisation, with no interpreter left.
void wait_for_released_threads() {
  wait_registered = false;
  const auto deadline = std::chrono::steady_clock::now() + kExitWaitLimit;
  while (released_threads.load(std::memory_order_acquire) > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kExitWaitStep);
  }
}

// The finalising check and the take-over are two steps: finalisation may begin between them,
// and CPython then ends the thread from inside the take-over. That forced unwind is caught
// here, inside the frame that started it, and the thread parks before it reaches any frame
// that must not be unwound (a catch of the forced unwind may not return: it parks).
void restore_thread(PyThreadState* state) {
  if (interpreter_finalizing()) park_thread();
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    park_thread();
  }
}

PyGILState_STATE ensure_gil() {
  if (interpreter_finalizing()) {
    if (is_finalising_thread()) return PyGILState_Ensure();
    park_thread();
  }
  try {
    return PyGILState_Ensure();
  } catch (abi::__forced_unwind&) {
    park_thread();
  }
}

}  // namespace

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

void park_thread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  released_threads.fetch_sub(release_depth, std::memory_order_release);
  release_depth = 0;
  for (;;) pause();
}

void wait_for_released_threads_at_exit() {
  if (wait_registered) return;
  wait_registered = Py_AtExit(&wait_for_released_threads) == 0;
}

GilRelease::GilRelease() : finalising_(interpreter_finalizing()) {
  if (finalising_) {
    ++finalising_release_depth;
  } else {
    ++release_depth;
    released_threads.fetch_add(1, std::memory_order_relaxed);
  }
  state_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
  if (finalising_) {
    PyEval_RestoreThread(state_);
    --finalising_release_depth;
    return;
  }
  restore_thread(state_);
  --release_depth;
  released_threads.fetch_sub(1, std::memory_order_release);
}

GilAcquire::GilAcquire() : state_(ensure_gil()) {}

GilAcquire::~GilAcquire() { PyGILState_Release(state_); }

}  // namespace velkor::python

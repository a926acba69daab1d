#pragma once
// Callbacks that let the library call back into Python, and the sample view it reads.
//
// Threads: the library calls these on the thread that called tx, rx, push, drain or listen,
// with the GIL released; each one takes the GIL for its own work and gives it back. Once the
// interpreter is exiting, none of them touches it again (python/gil.hpp).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velkor/callbacks.hpp"

namespace velkor::python {

namespace py = pybind11;

// Stop predicate over a per-call flag: runs Python's signal handlers (main thread only) and
// latches once one of them raised, leaving that exception pending for the caller to raise.
// Also true, without the GIL and without latching, once the interpreter is exiting, so that
// a live call on a daemon thread winds its audio down.
StopPredicate interrupt_requested(bool* interrupted);

// Byte sink that calls a Python callable with each payload as bytes. The callable is
// borrowed: whoever makes the sink keeps it alive while the sink can be called.
ByteSink borrow_sink(PyObject* on_bytes);

// What NumPy turns samples into: float32, C-contiguous, cast from anything it can convert
// (a float32 C-contiguous array passes through as itself, with no copy).
using Float32Array = py::array_t<float, py::array::c_style | py::array::forcecast>;

// The samples of a float32 C-contiguous array, borrowed from it: valid while the array
// object is alive and not resized. Never null, also for an empty array.
struct SampleView {
  const float* data;
  std::size_t size;
};

// ConfigError unless the array is 1-D.
SampleView view_samples(const Float32Array& samples);

}  // namespace velkor::python

#pragma once
// Callbacks that let the library call back into Python.
//
// Threads: the library calls these on the thread that called tx, rx, push, drain or listen,
// with the GIL released; each one takes the GIL for its own work and gives it back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "velkor/callbacks.hpp"

namespace velkor::python {

namespace py = pybind11;

// Stop predicate over a per-call flag: runs Python's signal handlers (main thread only) and
// latches once one of them raised, leaving that exception pending for the caller to raise.
StopPredicate interrupt_requested(bool* interrupted);

// Byte sink that calls a Python callable with each payload as bytes. The callable is
// borrowed: whoever makes the sink keeps it alive while the sink can be called.
ByteSink borrow_sink(PyObject* on_bytes);

// Copies a float32 C-contiguous array into a vector; ConfigError unless it is 1-D.
std::vector<float> samples_to_vector(const py::array& samples);

}  // namespace velkor::python

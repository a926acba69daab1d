#include "python/callbacks.hpp"

#include "velkor/errors.hpp"

namespace velkor::python {

StopPredicate interrupt_requested(bool* interrupted) {
  return [interrupted]() -> bool {
    if (*interrupted) return true;  // latched: don't touch the interpreter again
    py::gil_scoped_acquire gil;
    *interrupted = PyErr_CheckSignals() != 0;
    return *interrupted;
  };
}

ByteSink borrow_sink(PyObject* on_bytes) {
  return [on_bytes](const std::vector<std::uint8_t>& payload) {
    py::gil_scoped_acquire gil;
    // A payload of the final drain after Ctrl-C arrives while KeyboardInterrupt is still
    // pending. Calling Python with an exception set is undefined, and dropping the payload
    // would lose data: park the pending exception, deliver, then put it back unless the
    // callable raised (its exception then wins).
    PyObject *pending_type = nullptr, *pending_value = nullptr, *pending_tb = nullptr;
    PyErr_Fetch(&pending_type, &pending_value, &pending_tb);
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(payload.data()),
                                                static_cast<Py_ssize_t>(payload.size()));
    if (bytes == nullptr) {
      PyErr_Restore(pending_type, pending_value, pending_tb);
      py::pybind11_fail("Could not allocate bytes object!");
    }
    PyObject* result = PyObject_CallOneArg(on_bytes, bytes);
    Py_DECREF(bytes);
    if (result == nullptr) {
      Py_XDECREF(pending_type);
      Py_XDECREF(pending_value);
      Py_XDECREF(pending_tb);
      throw py::error_already_set();
    }
    Py_DECREF(result);
    PyErr_Restore(pending_type, pending_value, pending_tb);
  };
}

std::vector<float> samples_to_vector(const py::array& samples) {
  py::buffer_info view = samples.request();
  if (view.ndim != 1) throw ConfigError("samples must be a one-dimensional array");
  const float* first = static_cast<const float*>(view.ptr);
  return std::vector<float>(first, first + view.size);
}

}  // namespace velkor::python

#include "python/callbacks.hpp"

#include "python/gil.hpp"
#include "velkor/errors.hpp"

namespace velkor::python {

StopPredicate interrupt_requested(bool* interrupted) {
  return [interrupted]() -> bool {
    if (*interrupted) return true;  // latched: don't touch the interpreter again
    if (interpreter_finalizing()) return true;
    GilAcquire gil;
    *interrupted = PyErr_CheckSignals() != 0;
    return *interrupted;
  };
}

ByteSink borrow_sink(PyObject* on_bytes) {
  return [on_bytes](const std::vector<std::uint8_t>& payload) {
    GilAcquire gil;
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

SampleView view_samples(const Float32Array& samples) {
  if (samples.ndim() != 1) throw ConfigError("samples must be a one-dimensional array");
  // NumPy gives an empty array a data pointer too, but a null one would read as "no samples
  // given" further down.
  static const float kNoSamples = 0.0f;
  const auto* first = static_cast<const float*>(samples.data());
  const auto count = static_cast<std::size_t>(samples.size());
  return SampleView{first != nullptr ? first : &kNoSamples, count};
}

}  // namespace velkor::python

#include "python/path_argument.hpp"

#include <string>

namespace velkor::python {

std::string path_argument(const py::handle& value, const char* argument) {
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(value.ptr(), &encoded) == 0) {
    py::error_already_set error;
    if (!error.matches(PyExc_TypeError)) throw error;
    // CPython's own text says what was expected but not which argument was wrong.
    py::raise_from(
        error, PyExc_TypeError,
        (std::string(argument) + ": " + py::str(error.value()).cast<std::string>()).c_str());
    throw py::error_already_set();
  }
  const py::bytes name = py::reinterpret_steal<py::bytes>(encoded);
  return name.cast<std::string>();
}

}  // namespace velkor::python

#pragma once
// Python's tx() and rx(): argument conversion around api::tx / api::rx, run without the GIL.
#include <pybind11/pybind11.h>

#include "velkor/api/api.hpp"

namespace velkor::python {

namespace py = pybind11;

py::object tx_wrapper(const py::object& data, const api::ModemOptions& options, int tx_volume,
                      const py::object& wav, const py::object& audio_output, const py::object& ptt,
                      bool tune);

py::object rx_wrapper(const py::object& samples, const api::ModemOptions& options,
                      const py::object& wav, const py::object& audio_input,
                      const py::object& on_bytes);

// Python's str() of an object, as UTF-8.
std::string str_text(const py::handle& value);

}  // namespace velkor::python

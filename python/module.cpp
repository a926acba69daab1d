// The _core extension module: the native back end of the velkor modem for Python.
//
// Built for one interpreter minor version (the one whose headers it was compiled against);
// PyInit__core refuses any other before the module body runs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "python/callbacks.hpp"
#include "python/gil.hpp"
#include "python/path_argument.hpp"
#include "python/receiver.hpp"
#include "python/tx_rx.hpp"
#include "velkor/api/api.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace py = pybind11;

namespace velkor::python {
namespace {

// The five Python exception types, created once by the module body and kept for the life of
// the process (the translator may run at any later time).
PyObject* py_velkor_error = nullptr;
PyObject* py_config_error = nullptr;
PyObject* py_nyquist_error = nullptr;
PyObject* py_encode_error = nullptr;
PyObject* py_ptt_error = nullptr;

PyObject* make_exception(py::module_& m, const char* name, PyObject* base) {
  // pybind11's exception<> names the type "<module __name__>.<name>", sets it as a module
  // attribute and refuses a name that is already taken. Never freed: the translator uses the
  // type for the rest of the process.
  auto* type = new py::exception<VelkorError>(m, name, base);
  return type->ptr();
}

// Adds the types made by an earlier import (a re-import after the module was dropped from
// sys.modules) to a new module object, so each type still exists once per process.
void add_existing_exception(py::module_& m, const char* name, PyObject* type) {
  if (py::hasattr(m, name)) {
    py::pybind11_fail(std::string("Error during initialization: multiple incompatible "
                                  "definitions with name \"") +
                      name + "\"");
  }
  m.add_object(name, py::handle(type));
}

// Most derived first, so NyquistError arrives as NyquistError and not as its base.
void translate_modem_errors(std::exception_ptr p) {
  if (!p) return;
  try {
    std::rethrow_exception(p);
  } catch (const NyquistError& e) {
    PyErr_SetString(py_nyquist_error, e.what());
  } catch (const ConfigError& e) {
    PyErr_SetString(py_config_error, e.what());
  } catch (const EncodeError& e) {
    PyErr_SetString(py_encode_error, e.what());
  } catch (const PTTError& e) {
    PyErr_SetString(py_ptt_error, e.what());
  } catch (const VelkorError& e) {
    PyErr_SetString(py_velkor_error, e.what());
  }
}

std::string modem_options_repr(const api::ModemOptions& o) {
  return "ModemOptions(baud=" + std::to_string(o.baud) +
         ", num_tones=" + std::to_string(o.num_tones) + ")";
}

void define_core_module(py::module_& m) {
  m.doc() = "Native back end of the velkor MFSK audio modem.";
  wait_for_released_threads_at_exit();

  if (py_velkor_error == nullptr) {
    py_velkor_error = make_exception(m, "VelkorError", PyExc_RuntimeError);
    py_config_error = make_exception(m, "ConfigError", py_velkor_error);
    py_nyquist_error = make_exception(m, "NyquistError", py_config_error);
    py_encode_error = make_exception(m, "EncodeError", py_velkor_error);
    py_ptt_error = make_exception(m, "PTTError", py_velkor_error);
    // At the front of pybind11's list, ahead of its standard translations.
    py::register_exception_translator(&translate_modem_errors);
  } else {
    add_existing_exception(m, "VelkorError", py_velkor_error);
    add_existing_exception(m, "ConfigError", py_config_error);
    add_existing_exception(m, "NyquistError", py_nyquist_error);
    add_existing_exception(m, "EncodeError", py_encode_error);
    add_existing_exception(m, "PTTError", py_ptt_error);
  }

  py::class_<api::ModemOptions>(m, "ModemOptions",
                                "Modem-layer parameters shared by tx and rx.\n\n"
                                "Fields left as None fall back to the baud preset.")
      .def(py::init([](double baud, int num_tones, std::optional<int> rs_data_bytes,
                       std::optional<int> rs_parity_bytes, bool rs_crc_enabled,
                       std::optional<int> block_repeats, std::optional<int> sync_every_blocks,
                       std::optional<double> tone_spacing_hz) {
             api::ModemOptions o;
             o.baud = baud;
             o.num_tones = num_tones;
             o.rs_data_bytes = rs_data_bytes;
             o.rs_parity_bytes = rs_parity_bytes;
             o.rs_crc_enabled = rs_crc_enabled;
             o.block_repeats = block_repeats;
             o.sync_every_blocks = sync_every_blocks;
             o.tone_spacing_hz = tone_spacing_hz;
             return o;
           }),
           py::kw_only(), py::arg("baud") = 300.0, py::arg("num_tones") = 4,
           py::arg("rs_data_bytes") = py::none(), py::arg("rs_parity_bytes") = py::none(),
           py::arg("rs_crc_enabled") = true, py::arg("block_repeats") = py::none(),
           py::arg("sync_every_blocks") = py::none(), py::arg("tone_spacing_hz") = py::none())
      .def_readwrite("baud", &api::ModemOptions::baud)
      .def_readwrite("num_tones", &api::ModemOptions::num_tones)
      .def_readwrite("rs_data_bytes", &api::ModemOptions::rs_data_bytes)
      .def_readwrite("rs_parity_bytes", &api::ModemOptions::rs_parity_bytes)
      .def_readwrite("rs_crc_enabled", &api::ModemOptions::rs_crc_enabled)
      .def_readwrite("block_repeats", &api::ModemOptions::block_repeats)
      .def_readwrite("sync_every_blocks", &api::ModemOptions::sync_every_blocks)
      .def_readwrite("tone_spacing_hz", &api::ModemOptions::tone_spacing_hz)
      .def("__repr__", &modem_options_repr);

  m.def("tx", &tx_wrapper,
        "Encode data and dispatch it to the requested sink.\n\n"
        "With no sink, the encoded samples come back as a float32 array.",
        py::arg("data") = py::none(), py::arg("options") = api::ModemOptions(), py::kw_only(),
        py::arg("tx_volume") = 100, py::arg("wav") = py::none(),
        py::arg("audio_output") = py::none(), py::arg("ptt") = py::none(), py::arg("tune") = false);

  m.def("rx", &rx_wrapper,
        "Decode from the requested source.\n\n"
        "Returns the decoded bytes, or None for the live path, which ends\n"
        "only when interrupted.",
        py::arg("samples") = py::none(), py::arg("options") = api::ModemOptions(), py::kw_only(),
        py::arg("wav") = py::none(), py::arg("audio_input") = py::none(),
        py::arg("on_bytes") = py::none());

  define_receiver(m, api::ModemOptions());

  m.def(
      "sample_rate",
      [](const api::ModemOptions& options) {
        return static_cast<int>(api::build_config(options, 100).waveform.sample_rate);
      },
      "Sample rate these options resolve to, for setting up a capture.",
      py::arg("options") = api::ModemOptions());

  m.def(
      "set_log_file",
      [](const py::object& path, bool debug) {
        Logger::configure_file(path_argument(path, "path"),
                               debug ? LogLevel::Debug : LogLevel::Info);
      },
      "Send modem diagnostics to a log file. Nothing is written until this is\n"
      "called: a library must not scribble on a caller's stdout or stderr.",
      py::arg("path"), py::arg("debug") = false);
}

// Exec slot of the multi-phase module definition: runs the module body on the module object
// the interpreter created. Any exception makes the import fail with ImportError.
int exec_core_module(PyObject* module) {
  try {
    py::module_ m = py::reinterpret_borrow<py::module_>(module);
    define_core_module(m);
    return 0;
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return -1;
}

PyModuleDef_Slot core_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_core_module)},
    {0, nullptr},
};

PyModuleDef core_def = {
    PyModuleDef_HEAD_INIT,
    "_core",  // m_name
    nullptr,  // m_doc: set by the module body
    0,        // m_size: no per-module state
    nullptr,  // m_methods
    core_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace velkor::python

extern "C" PYBIND11_EXPORT PyObject* PyInit__core() {
  PYBIND11_CHECK_PYTHON_VERSION
  PYBIND11_ENSURE_INTERNALS_READY
  return PyModuleDef_Init(&velkor::python::core_def);
}

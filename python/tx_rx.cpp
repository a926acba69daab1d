#include "python/tx_rx.hpp"

#include <pybind11/numpy.h>

#include <cstring>

#include "python/callbacks.hpp"
#include "python/gil.hpp"
#include "python/path_argument.hpp"
#include "velkor/errors.hpp"

namespace velkor::python {

std::string str_text(const py::handle& value) { return py::str(value).cast<std::string>(); }

namespace {

std::vector<std::uint8_t> payload_bytes(const py::object& data) {
  const char* first = nullptr;
  Py_ssize_t size = 0;
  std::string utf8;
  if (PyUnicode_Check(data.ptr())) {
    utf8 = data.cast<std::string>();
    first = utf8.data();
    size = static_cast<Py_ssize_t>(utf8.size());
  } else if (PyBytes_Check(data.ptr())) {
    first = PyBytes_AS_STRING(data.ptr());
    size = PyBytes_GET_SIZE(data.ptr());
  } else if (PyByteArray_Check(data.ptr())) {
    first = PyByteArray_AS_STRING(data.ptr());
    size = PyByteArray_GET_SIZE(data.ptr());
  } else {
    throw py::cast_error("Unable to convert data of type '" +
                         str_text(py::type::handle_of(data).attr("__name__")) +
                         "' to bytes: expected str, bytes or bytearray");
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(first);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The wav= argument as a file name. An empty name is refused here: the library takes an
// empty path for "no file", and tx would quietly return the samples instead of writing.
std::string wav_path(const py::object& wav) {
  std::string path = path_argument(wav, "wav");
  if (path.empty()) throw ConfigError("wav= needs a file path (got an empty one)");
  return path;
}

}  // namespace

py::object tx_wrapper(const py::object& data, const api::ModemOptions& options, int tx_volume,
                      const py::object& wav, const py::object& audio_output, const py::object& ptt,
                      bool tune) {
  api::TxTarget target;
  if (!wav.is_none()) target.wav = wav_path(wav);
  if (!audio_output.is_none()) {
    target.audio_output = str_text(audio_output);
    target.use_audio_output = true;
  }
  if (!ptt.is_none()) target.ptt = str_text(ptt);
  target.tune = tune;

  std::vector<std::uint8_t> payload;
  if (!data.is_none()) payload = payload_bytes(data);
  if (data.is_none() && !tune) throw ConfigError("tx() requires data= unless tune=True");

  bool interrupted = false;
  bool sent = false;
  std::vector<float> samples;
  {
    GilRelease release;
    // Made and destroyed without the GIL: neither holds a Python object.
    // The whole payload in one chunk on the first pull, end of stream on the second.
    ByteSource one_shot_source = [&sent, &payload](std::vector<std::uint8_t>& chunk) {
      if (sent) return false;
      if (&chunk != &payload) chunk = payload;
      sent = true;
      return true;
    };
    StopPredicate stop = interrupt_requested(&interrupted);
    samples = api::tx(one_shot_source, options, tx_volume, target, stop);
  }
  if (interrupted) throw py::error_already_set();
  if (!target.wav.empty() || target.use_audio_output) return py::none();
  py::array_t<float> out(static_cast<py::ssize_t>(samples.size()));
  if (!samples.empty()) {
    std::memcpy(out.mutable_data(), samples.data(), samples.size() * sizeof(float));
  }
  return std::move(out);
}

py::object rx_wrapper(const py::object& samples, const api::ModemOptions& options,
                      const py::object& wav, const py::object& audio_input,
                      const py::object& on_bytes) {
  const int given = !samples.is_none() + !wav.is_none() + !audio_input.is_none();
  if (given >= 2) throw ConfigError("pass at most one of samples=, wav=, audio_input=");
  if (given == 0) throw ConfigError("rx() requires one of samples=, wav=, audio_input=");

  api::RxSource source;
  // A float32 C-contiguous array is read where it lies: only a cast makes a copy (NumPy's).
  // The reference held here keeps the buffer alive, and NumPy refuses to resize an array
  // that others refer to, for the whole call.
  Float32Array array;
  if (!samples.is_none()) {
    array = Float32Array(samples);  // NumPy's own error when it cannot convert
    const SampleView view = view_samples(array);
    source.samples = view.data;
    source.sample_count = view.size;
  }
  if (!wav.is_none()) source.wav = wav_path(wav);
  if (!audio_input.is_none()) {
    source.audio_input = str_text(audio_input);
    source.use_audio_input = true;
  }

  ByteSink sink;
  if (!on_bytes.is_none()) sink = borrow_sink(on_bytes.ptr());

  bool interrupted = false;
  std::vector<std::uint8_t> bytes;
  {
    GilRelease release;
    StopPredicate stop = interrupt_requested(&interrupted);
    bytes = api::rx(source, options, sink, stop);
  }
  if (interrupted) throw py::error_already_set();
  if (!audio_input.is_none()) return py::none();
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace velkor::python

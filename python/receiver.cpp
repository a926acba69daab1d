#include "python/receiver.hpp"

#include "python/callbacks.hpp"
#include "velkor/errors.hpp"
#include "velkor/streaming/live_decode.hpp"

namespace velkor::python {
namespace {

// Options are checked first, so a bad option is reported even when on_bytes is bad too.
const py::object& checked_callable(const py::object& on_bytes) {
  if (on_bytes.is_none()) throw ConfigError("Receiver needs on_bytes= to deliver decoded bytes to");
  if (!PyCallable_Check(on_bytes.ptr())) throw ConfigError("on_bytes must be callable");
  return on_bytes;
}

}  // namespace

Receiver::Receiver(const api::ModemOptions& options, py::object on_bytes)
    : config_(api::build_config(options, 100)),
      options_(options),
      on_bytes_(checked_callable(on_bytes)),
      decoder_(
          std::make_unique<streaming::StreamingRxDecoder>(config_, borrow_sink(on_bytes_.ptr()))) {}

// The decoder holds a borrowed reference to on_bytes: it must go before that reference.
Receiver::~Receiver() { decoder_.reset(); }

std::unique_lock<std::mutex> Receiver::lock_for_use() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) throw ConfigError("this Receiver is already in use by another thread");
  return lock;
}

void Receiver::push(const Float32Array& samples) {
  const std::vector<float> chunk = samples_to_vector(samples);
  std::unique_lock<std::mutex> lock = lock_for_use();
  py::gil_scoped_release release;
  decoder_->push(chunk.data(), chunk.size());
}

void Receiver::drain() {
  std::unique_lock<std::mutex> lock = lock_for_use();
  py::gil_scoped_release release;
  decoder_->drain();
}

void Receiver::listen(const std::string& audio_input) {
  ByteSink sink = borrow_sink(on_bytes_.ptr());
  bool interrupted = false;
  {
    std::unique_lock<std::mutex> lock = lock_for_use();
    py::gil_scoped_release release;
    StopPredicate stop = interrupt_requested(&interrupted);
    streaming::live_stream_decode(config_, audio_input, sink, stop);
  }
  if (interrupted) throw py::error_already_set();
}

int Receiver::sample_rate() const { return decoder_->sample_rate(); }

void define_receiver(py::module_& m, const api::ModemOptions& default_options) {
  py::class_<Receiver>(m, "Receiver", "Streaming receiver: push audio in, decoded bytes come out.")
      .def(py::init<const api::ModemOptions&, py::object>(), py::arg("options") = default_options,
           py::arg("on_bytes"))
      .def("push", &Receiver::push, "Feed a chunk of float32 mono audio at sample_rate.",
           py::arg("samples"))
      .def("drain", &Receiver::drain, "Flush the tail once no more audio is coming.")
      .def("listen", &Receiver::listen,
           "Open an input device and decode until interrupted. Blocks.",
           py::arg("audio_input") = "")
      .def_property_readonly("sample_rate", &Receiver::sample_rate,
                             "Sample rate the pushed audio has to be at.")
      .def_property_readonly(
          "options", [](Receiver& r) -> api::ModemOptions& { return r.options(); },
          py::return_value_policy::reference_internal);
}

}  // namespace velkor::python

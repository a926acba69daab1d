#include "python/receiver.hpp"

#include <cmath>

#include "python/gil.hpp"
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

// The native receiver inside a Python Receiver object, or null while there is none yet (the
// collector may look at an object whose __init__ has not run or has failed).
Receiver* constructed_receiver(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  py::detail::value_and_holder v_h = instance->get_value_and_holder(nullptr, false);
  if (!v_h || !v_h.holder_constructed()) return nullptr;
  return v_h.value_ptr<Receiver>();
}

int traverse_receiver(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));  // instances of a heap type refer to their type
  const Receiver* receiver = constructed_receiver(self);
  return receiver != nullptr ? receiver->traverse(visit, arg) : 0;
}

int clear_receiver(PyObject* self) {
  if (Receiver* receiver = constructed_receiver(self)) receiver->clear();
  return 0;
}

// Out of the collector's lists before the native object goes: dropping on_bytes may run
// Python code, and with it a collection, which must not traverse a half-destroyed receiver.
void dealloc_receiver(PyObject* self) {
  PyObject_GC_UnTrack(self);
  py::detail::pybind11_object_dealloc(self);
}

void enable_garbage_collection(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = &traverse_receiver;
  type->tp_clear = &clear_receiver;
  type->tp_dealloc = &dealloc_receiver;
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

int Receiver::traverse(visitproc visit, void* arg) const {
  Py_VISIT(on_bytes_.ptr());
  return 0;
}

void Receiver::clear() {
  // Only an unreachable receiver is cleared; a running call keeps its receiver reachable,
  // so no call can be using the decoder now.
  decoder_.reset();
  on_bytes_ = py::none();
}

std::unique_lock<std::mutex> Receiver::lock_for_use() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) throw ConfigError("this Receiver is already in use by another thread");
  if (decoder_ == nullptr) throw ConfigError("this Receiver was cleared by the garbage collector");
  return lock;
}

void Receiver::push(const Float32Array& samples) {
  // Read in place: the argument's reference keeps the buffer alive until push returns, and
  // the decoder copies the chunk into its own buffer before it calls on_bytes.
  const SampleView chunk = view_samples(samples);
  std::unique_lock<std::mutex> lock = lock_for_use();
  GilRelease release;
  decoder_->push(chunk.data, chunk.size);
}

void Receiver::drain() {
  std::unique_lock<std::mutex> lock = lock_for_use();
  GilRelease release;
  decoder_->drain();
}

void Receiver::listen(const std::string& audio_input) {
  ByteSink sink = borrow_sink(on_bytes_.ptr());
  bool interrupted = false;
  {
    std::unique_lock<std::mutex> lock = lock_for_use();
    GilRelease release;
    StopPredicate stop = interrupt_requested(&interrupted);
    streaming::live_stream_decode(config_, audio_input, sink, stop);
  }
  if (interrupted) throw py::error_already_set();
}

int Receiver::sample_rate() const {
  return static_cast<int>(std::lround(config_.waveform.sample_rate));
}

void define_receiver(py::module_& m, const api::ModemOptions& default_options) {
  py::class_<Receiver>(m, "Receiver", "Streaming receiver: push audio in, decoded bytes come out.",
                       py::custom_type_setup(&enable_garbage_collection))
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

#pragma once
// Python's Receiver: push-style reception over one StreamingRxDecoder, or live capture.
//
// Threads: one call at a time. push, drain and listen take the in-use mutex with try_lock
// before they release the GIL and give it back only after the GIL is held again, so a thread
// holding the GIL never waits for it; a concurrent call, or one from inside on_bytes, fails
// at once with ConfigError. The garbage collector's traverse and clear run with the GIL held.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>

#include "python/callbacks.hpp"
#include "velkor/api/api.hpp"
#include "velkor/codec/modem_config.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace velkor::python {

namespace py = pybind11;

class Receiver {
 public:
  Receiver(const api::ModemOptions& options, py::object on_bytes);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void push(const Float32Array& samples);
  void drain();
  void listen(const std::string& audio_input);
  int sample_rate() const;
  api::ModemOptions& options() { return options_; }

  // The garbage collector's view of the one Python object a receiver owns. on_bytes is
  // often a bound method of the object that owns the receiver: a reference cycle that only
  // the collector can break. clear drops the decoder (and the audio it buffers) before
  // on_bytes, which the decoder's sink borrows; a cleared receiver refuses every call.
  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  std::unique_lock<std::mutex> lock_for_use();

  codec::ModemConfig config_;
  api::ModemOptions options_;
  py::object on_bytes_;
  std::unique_ptr<streaming::StreamingRxDecoder> decoder_;
  std::mutex mutex_;
};

void define_receiver(py::module_& m, const api::ModemOptions& default_options);

}  // namespace velkor::python

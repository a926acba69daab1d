#pragma once
// Python's Receiver: push-style reception over one StreamingRxDecoder, or live capture.
//
// Threads: one call at a time. push, drain and listen take the in-use mutex with try_lock
// before they release the GIL and give it back only after the GIL is held again, so a thread
// holding the GIL never waits for it; a concurrent call, or one from inside on_bytes, fails
// at once with ConfigError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>

#include "velkor/api/api.hpp"
#include "velkor/codec/modem_config.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace velkor::python {

namespace py = pybind11;

class Receiver {
 public:
  using Float32Array = py::array_t<float, py::array::c_style | py::array::forcecast>;

  Receiver(const api::ModemOptions& options, py::object on_bytes);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void push(const Float32Array& samples);
  void drain();
  void listen(const std::string& audio_input);
  int sample_rate() const;
  api::ModemOptions& options() { return options_; }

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

#include "velkor/audio/live_input_stream.hpp"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "velkor/audio/child_failure.hpp"
#include "velkor/audio/process.hpp"
#include "velkor/audio/stream_closer.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::audio {
namespace {

// What PortAudio's audio thread may touch: the callback, behind a gate that the controlling
// thread closes before it ends the stream. A stream that cannot be ended in time is
// abandoned with its gate (see stream_closer.hpp), so an audio thread that goes on after
// that finds the gate closed and never reaches a callback whose owner is gone.
struct CallbackGate {
  explicit CallbackGate(CaptureCallback cb) : callback(std::move(cb)) {}

  // Returns false once closed.
  bool deliver(const float* samples, std::size_t count) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!open) return false;
    callback(samples, count);
    return true;
  }

  // After this returns, the callback is not running and will not run again.
  void close() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = false;
  }

  std::mutex mutex;
  bool open = true;
  CaptureCallback callback;
};

}  // namespace

// Threads: the controlling thread owns every field; the reader thread uses only callback,
// stopping, reader_ended and the pipe's read(); PortAudio's audio thread uses only its gate.
struct LiveInputStream::Impl {
  Impl(int rate_hz, CaptureCallback cb, AudioTarget endpoint)
      : rate(rate_hz), callback(std::move(cb)), target(std::move(endpoint)) {}

  ~Impl() {
    // What a failed start may have left behind.
    close_stream();
    session.reset();
    if (reader.joinable()) reader.join();
    pipe.reset();
  }

  static int portaudio_callback(const void* input, void* output, unsigned long frames,
                                const PaStreamCallbackTimeInfo* time_info,
                                PaStreamCallbackFlags status_flags, void* user_data);

  void start_parec();
  void start_portaudio();
  void read_loop();
  std::string parec_failure();
  std::string portaudio_failure();
  // Ends the PortAudio stream and its session, waiting a bounded time (stream_closer.hpp).
  void close_stream() {
    if (gate) gate->close();
    if (stream != nullptr) {
      detail::abort_and_close(stream, std::move(session), gate);
      stream = nullptr;
    }
    session.reset();
    gate.reset();
  }

  int rate;
  CaptureCallback callback;
  AudioTarget target;
  std::atomic<bool> stopping{false};
  std::atomic<bool> reader_ended{false};  // set by the reader thread as it ends
  std::string failed;                     // why the capture ended by itself; empty while fine
  std::unique_ptr<process::Pipe> pipe;
  std::thread reader;
  bool running = false;
  std::unique_ptr<detail::PortAudioSession> session;
  std::shared_ptr<CallbackGate> gate;  // the PortAudio callback's user data
  PaStream* stream = nullptr;
};

int LiveInputStream::Impl::portaudio_callback(const void* input, void* /*output*/,
                                              unsigned long frames,
                                              const PaStreamCallbackTimeInfo* /*time_info*/,
                                              PaStreamCallbackFlags /*status_flags*/,
                                              void* user_data) {
  // Overflow and other status flags are not errors for the modem: it hears what it gets.
  auto* gate = static_cast<CallbackGate*>(user_data);
  if (input == nullptr) return paContinue;
  return gate->deliver(static_cast<const float*>(input), frames) ? paContinue : paAbort;
}

// Blocks of 50 ms of raw float32le mono from parec, until end of file or a stop request.
// The pipe's read returns a short count only at end of file or on an error.
void LiveInputStream::Impl::read_loop() {
  std::vector<float> buffer(static_cast<std::size_t>(std::max(1, rate / 20)), 0.0f);
  const std::size_t bytes = buffer.size() * sizeof(float);
  while (!stopping.load()) {
    const std::size_t got = pipe->read(buffer.data(), bytes);
    if (got == 0) break;
    callback(buffer.data(), got / sizeof(float));
  }
  reader_ended.store(true);
}

// End of file on the pipe without a stop request: parec has exited (a source that does not
// exist ends it at once) or at least closed its output. Reaping it here keeps it from
// lingering as a zombie while the caller unwinds.
std::string LiveInputStream::Impl::parec_failure() {
  if (!reader_ended.load() || stopping.load()) return "";
  if (reader.joinable()) reader.join();
  pipe->terminate();
  return detail::pulse_child_failure(DeviceKind::Input, target.pulse_name, *pipe, "");
}

// The callback never ends the stream, so a stream that is no longer active was ended by
// PortAudio or its host (a device that went away).
std::string LiveInputStream::Impl::portaudio_failure() {
  if (stream == nullptr) return "";
  const PaError active = Pa_IsStreamActive(stream);
  if (active == 1) return "";
  const std::string reason =
      active < 0 ? std::string(Pa_GetErrorText(active)) : "PortAudio ended the stream";
  return "audio input " + target.describe() + " stopped: " + reason;
}

void LiveInputStream::Impl::start_parec() {
  pipe = std::make_unique<process::Pipe>(
      std::vector<std::string>{"parec", "--device=" + target.pulse_name, "--format=float32le",
                               "--rate=" + std::to_string(rate), "--channels=1", "--raw",
                               "--latency-msec=100"},
      process::Pipe::Direction::FromChild);
  if (pipe->pid <= 0) throw ConfigError("could not start parec for source " + target.pulse_name);
  reader = std::thread([this] { read_loop(); });
}

void LiveInputStream::Impl::start_portaudio() {
  close_stream();
  session.reset();
  session = std::make_unique<detail::PortAudioSession>();
  int device = target.device_index;
  if (device < 0) device = detail::default_device_index(DeviceKind::Input);
  if (device < 0) throw ConfigError("no audio input device available");
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr) {
    throw ConfigError("audio input device " + std::to_string(device) + " does not exist");
  }
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultLowInputLatency;
  params.hostApiSpecificStreamInfo = nullptr;
  gate = std::make_shared<CallbackGate>(callback);
  detail::check(Pa_OpenStream(&stream, &params, nullptr, static_cast<double>(rate), 0, paNoFlag,
                              &Impl::portaudio_callback, gate.get()),
                "Pa_OpenStream");
  detail::check(Pa_StartStream(stream), "Pa_StartStream");
}

LiveInputStream::LiveInputStream(int rate, CaptureCallback callback, AudioTarget target)
    : impl_(std::make_unique<Impl>(rate, std::move(callback), std::move(target))) {}

LiveInputStream::~LiveInputStream() { stop(); }

void LiveInputStream::start() {
  if (impl_->running) return;
  // A stream may be started again after a stop.
  impl_->stopping.store(false);
  impl_->reader_ended.store(false);
  impl_->failed.clear();
  set_unity_gain(impl_->target, DeviceKind::Input);
  if (!impl_->target.pulse_name.empty()) {
    impl_->start_parec();
  } else {
    impl_->start_portaudio();
  }
  impl_->running = true;
  log_message("velkor.audio", LogLevel::Debug, "live rx: source ", impl_->target.describe());
}

void LiveInputStream::stop() {
  if (!impl_ || !impl_->running) return;
  impl_->running = false;
  impl_->stopping.store(true);
  // Once this returns the callback does not run again, whether or not PortAudio could end
  // the stream.
  impl_->close_stream();
  if (impl_->pipe) {
    // Kill and reap parec, but keep the descriptor open until the reader has drained the
    // pipe, met end of file and been joined: closing it under a blocked read could hand the
    // number to another descriptor opened meanwhile.
    impl_->pipe->terminate();
  }
  if (impl_->reader.joinable()) impl_->reader.join();
  impl_->pipe.reset();
}

std::string LiveInputStream::failure() {
  if (!impl_->running) return "";
  if (impl_->failed.empty()) {
    impl_->failed = impl_->pipe ? impl_->parec_failure() : impl_->portaudio_failure();
  }
  return impl_->failed;
}

}  // namespace velkor::audio

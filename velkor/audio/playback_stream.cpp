#include "velkor/audio/playback_stream.hpp"

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "velkor/audio/child_failure.hpp"
#include "velkor/audio/device.hpp"
#include "velkor/audio/process.hpp"
#include "velkor/audio/stream_closer.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::audio {
namespace {

// Silence written before a PortAudio stream is stopped. Some hosts (ALSA's PulseAudio
// plugin) drop the last 15 to 30 ms still queued when the stream stops; the padding, at
// least 100 ms and four times the stream's output latency, makes sure that what they drop
// is silence, never data.
constexpr double kStopPaddingSeconds = 0.1;
constexpr double kStopPaddingLatencies = 4.0;

}  // namespace

// Threads: used from the one thread that owns the PlaybackStream.
struct PlaybackStream::Impl {
  ~Impl() {
    // What a failed construction or a failed write may have left behind; a paplay child
    // still running is left to finish on its own.
    if (stream != nullptr) {
      detail::abort_and_close(stream, std::move(session));
      stream = nullptr;
    }
    session.reset();
    pipe.reset();
  }

  void close_portaudio(bool drain) {
    if (stream != nullptr) {
      if (drain) {
        double seconds = kStopPaddingSeconds;
        if (const PaStreamInfo* info = Pa_GetStreamInfo(stream)) {
          seconds = std::max(seconds, kStopPaddingLatencies * info->outputLatency);
        }
        const std::vector<float> silence(static_cast<std::size_t>(std::lround(rate * seconds)),
                                         0.0f);
        Pa_WriteStream(stream, silence.data(), silence.size());
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
      } else {
        // Bounded: an abort is what a stop request or a failure asks for.
        detail::abort_and_close(stream, std::move(session));
      }
      stream = nullptr;
    }
    session.reset();
  }

  // Ends the paplay back end after paplay has failed (reaping it, once), with the error
  // that names the sink and says what paplay reported.
  [[noreturn]] void throw_paplay_failure(const std::string& when) {
    pipe->finish();
    const std::string message = detail::pulse_child_failure(DeviceKind::Output, sink, *pipe, when);
    pipe.reset();
    throw ConfigError(message);
  }

  std::unique_ptr<process::Pipe> pipe;
  std::string sink;  // the Pulse sink that paplay plays to
  bool closed = false;
  std::unique_ptr<detail::PortAudioSession> session;
  PaStream* stream = nullptr;
  long rate = 0;  // Hz, for the stop padding
};

PlaybackStream::PlaybackStream(double rate, const std::string& device) {
  auto impl = std::make_unique<Impl>();
  std::string hint = device;
  if (hint.empty()) {
    if (const char* sink = std::getenv("PULSE_SINK")) hint = sink;
  }
  const AudioTarget target = resolve_audio_target(hint, DeviceKind::Output);
  set_unity_gain(target, DeviceKind::Output);
  const long int_rate = std::lround(rate);
  impl->rate = int_rate;

  if (!target.pulse_name.empty()) {
    impl->pipe = std::make_unique<process::Pipe>(
        std::vector<std::string>{"paplay", "--device=" + target.pulse_name, "--format=float32le",
                                 "--rate=" + std::to_string(int_rate), "--channels=1", "--raw"},
        process::Pipe::Direction::ToChild);
    if (impl->pipe->pid <= 0) {
      throw ConfigError("could not start paplay for sink " + target.pulse_name);
    }
    impl->sink = target.pulse_name;
  } else {
    impl->session = std::make_unique<detail::PortAudioSession>();
    int index = target.device_index;
    if (index < 0) index = detail::default_device_index(DeviceKind::Output);
    if (index < 0) throw ConfigError("no audio output device available");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) {
      throw ConfigError("audio output device " + std::to_string(index) + " does not exist");
    }
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;
    params.hostApiSpecificStreamInfo = nullptr;
    detail::check(Pa_OpenStream(&impl->stream, nullptr, &params, static_cast<double>(int_rate), 0,
                                paNoFlag, nullptr, nullptr),
                  "Pa_OpenStream");
    detail::check(Pa_StartStream(impl->stream), "Pa_StartStream");
  }
  log_message("velkor.audio", LogLevel::Debug, "live tx: ", target.describe(), " at ", int_rate,
              " Hz");
  impl_ = std::move(impl);
}

PlaybackStream::~PlaybackStream() {
  try {
    close();
  } catch (...) {
    // A destructor reports nothing; close() is where callers learn of a failed paplay.
  }
}

void PlaybackStream::write(const float* samples, std::size_t count) {
  write(samples, count, StopPredicate{});
}

void PlaybackStream::write(const float* samples, std::size_t count, const StopPredicate& stop) {
  if (count == 0 || impl_->closed) return;
  if (impl_->pipe) {
    // The pipe carries the in-memory floats unchanged: float32le on a little-endian host.
    if (impl_->pipe->write(samples, count * sizeof(float), stop) ==
        process::Pipe::WriteResult::Failed) {
      // paplay has gone (a missing sink ends it at once): it no longer reads its input.
      impl_->closed = true;
      // Ctrl-C at a terminal ends paplay too; while stopping, that is no failure.
      if (stop && stop()) {
        impl_->pipe->kill();
        impl_->pipe.reset();
        return;
      }
      impl_->throw_paplay_failure(" before the transmission finished");
    }
    return;
  }
  const PaError err = Pa_WriteStream(impl_->stream, samples, count);
  // An underflow only means that the output ran dry for a moment.
  if (err != paNoError && err != paOutputUnderflowed) detail::check(err, "Pa_WriteStream");
}

void PlaybackStream::close() {
  if (!impl_ || impl_->closed) return;
  impl_->closed = true;
  if (impl_->pipe) {
    // Closing paplay's input lets it play out what it holds and exit.
    if (impl_->pipe->finish() != 0) impl_->throw_paplay_failure("");
    impl_->pipe.reset();
    return;
  }
  impl_->close_portaudio(true);
}

void PlaybackStream::abort() {
  if (!impl_ || impl_->closed) return;
  impl_->closed = true;
  if (impl_->pipe) {
    impl_->pipe->kill();
    impl_->pipe.reset();
    return;
  }
  impl_->close_portaudio(false);
}

void play_stream(const SampleSource& source, double rate, const std::string& device) {
  PlaybackStream stream(rate, device);
  std::vector<float> chunk;
  while (true) {
    chunk.clear();
    if (!source(chunk)) break;
    stream.write(chunk.data(), chunk.size());
  }
  stream.close();
}

void play(const std::vector<float>& samples, double rate, const std::string& device) {
  PlaybackStream stream(rate, device);
  stream.write(samples.data(), samples.size());
  stream.close();
}

}  // namespace velkor::audio

#include "velkor/streaming/live_decode.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "velkor/audio/device.hpp"
#include "velkor/audio/live_input_stream.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace velkor::streaming {
namespace {

const std::string& log_name() {
  static const std::string name = "velkor.streaming";
  return name;
}

// A running capture delivers audio continuously, silence included. One that has delivered
// nothing for this long is stalled (a sound server that died under a PortAudio stream can
// leave it "active" with no callbacks), and is reported like one that ended.
constexpr int kStalledPolls = 2000 / kLiveRxPollMs;

}  // namespace

void live_stream_decode(const codec::ModemConfig& config, const std::string& audio_input,
                        const ByteSink& on_bytes, const StopPredicate& stop) {
  const audio::AudioTarget target =
      audio::resolve_audio_target(audio_input, audio::DeviceKind::Input);
  if (!audio_input.empty()) {
    log_message(log_name(), LogLevel::Debug, "audio input hint ", audio_input, " -> ",
                target.describe());
  }
  StreamingRxDecoder decoder(config, on_bytes);
  log_message(log_name(), LogLevel::Debug, "live rx buffer cap: ",
              static_cast<double>(decoder.buffer_cap()) / decoder.sample_rate(), " s");

  // Runs on the capture thread: appends one chunk under the decoder's mutex, nothing else.
  StreamingRxDecoder* const sink = &decoder;
  CaptureCallback capture_to_decoder = [sink](const float* samples, std::size_t count) {
    sink->buffer(samples, count);
  };
  audio::LiveInputStream stream(decoder.sample_rate(), std::move(capture_to_decoder), target);
  log_message(log_name(), LogLevel::Debug, "live rx: polling every ", kLiveRxPollMs, " ms, source ",
              target.describe());
  stream.start();

  std::size_t heard = decoder.total_buffered();
  int quiet_polls = 0;
  for (long pass = 1;; ++pass) {
    if (stop()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLiveRxPollMs));
    std::string failure = stream.failure();
    const std::size_t now_heard = decoder.total_buffered();
    quiet_polls = now_heard == heard ? quiet_polls + 1 : 0;
    heard = now_heard;
    if (failure.empty() && quiet_polls >= kStalledPolls) {
      failure = "audio input " + target.describe() + " stopped: no audio for " +
                std::to_string(kStalledPolls * kLiveRxPollMs / 1000) + " s";
    }
    if (!failure.empty()) {
      // Ctrl-C at a terminal reaches parec too, which then ends at once: a capture that
      // ended while a stop was asked for is the stop, not a failure.
      if (stop()) break;
      // The device is gone and nothing more will be heard: deliver what was heard before,
      // then report it. Listening on would only log silence for ever.
      log_message(log_name(), LogLevel::Error, "live rx: ", failure);
      stream.stop();
      decoder.drain();
      throw ConfigError(failure);
    }
    decoder.try_emit();
    decoder.on_session_end();
    if (pass % 10 == 0) decoder.log_audio_level();
  }

  stream.stop();
  log_message(log_name(), LogLevel::Debug, "live rx: stopping, draining tail");
  decoder.drain();
}

}  // namespace velkor::streaming

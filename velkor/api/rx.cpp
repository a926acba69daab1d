#include "velkor/api/rx.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velkor/api/build_config.hpp"
#include "velkor/audio/wav.hpp"
#include "velkor/codec/decoder.hpp"
#include "velkor/errors.hpp"
#include "velkor/streaming/live_decode.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace velkor::api {

std::vector<std::uint8_t> rx(const RxSource& source, const ModemOptions& options,
                             const ByteSink& on_bytes, const StopPredicate& stop) {
  const bool from_samples = source.samples != nullptr;
  const bool from_wav = !source.wav.empty();
  const bool live = source.use_audio_input || !source.audio_input.empty();
  const int given = int{from_samples} + int{from_wav} + int{live};
  if (given == 0) throw ConfigError("rx requires samples, a WAV path, or an audio input device");
  if (given > 1) {
    throw ConfigError("pass at most one of samples, a WAV path, or an audio input device");
  }

  const codec::ModemConfig config = build_config(options, 100);

  if (from_samples) {
    std::vector<std::uint8_t> payload =
        codec::decode(source.samples, source.sample_count, config, false, nullptr).payload;
    if (on_bytes) on_bytes(payload);
    return payload;
  }

  if (from_wav) {
    std::vector<std::uint8_t> collected;
    // A stop reaches the reader too: a pipe or FIFO may hold it waiting for data that an
    // idle writer never sends.
    audio::WavReader reader(source.wav, stop);
    // Stopped before the header was in: there is neither a format to check nor audio.
    if (reader.stopped) return collected;
    const long expected = std::lround(config.waveform.sample_rate);
    const auto rate = static_cast<long>(reader.sample_rate);
    if (rate != expected) {
      throw ConfigError("WAV sample rate " + std::to_string(rate) + " Hz does not match expected " +
                        std::to_string(expected) + " Hz");
    }
    ByteSink forward_frame = [&collected, &on_bytes](const std::vector<std::uint8_t>& bytes) {
      collected.insert(collected.end(), bytes.begin(), bytes.end());
      if (on_bytes) on_bytes(bytes);
    };
    streaming::StreamingRxDecoder decoder(config, std::move(forward_frame));
    // A file has no latency to keep: large reads, each one decode step, but well below the
    // decoder's window so that nothing is dropped undecoded (an eighth of it: 7.5 s at
    // 300 baud).
    const auto frames = static_cast<std::size_t>(
        std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(1L, std::lround(rate * 0.1))),
                                decoder.buffer_cap() / 8));
    // On a stop, what has been read is decoded to its end, as the live loop drains its tail.
    for (;;) {
      if (stop && stop()) break;
      const std::vector<float> block = reader.read(frames);
      if (block.empty()) break;
      decoder.push(block.data(), block.size());
    }
    decoder.drain();
    return collected;
  }

  const StopPredicate never_stop = [] { return false; };
  ByteSink forward_frame = [&on_bytes](const std::vector<std::uint8_t>& bytes) {
    if (on_bytes) on_bytes(bytes);
  };
  streaming::live_stream_decode(config, source.audio_input, forward_frame,
                                stop ? stop : never_stop);
  return {};
}

}  // namespace velkor::api

#include "velkor/api/tx.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "velkor/api/build_config.hpp"
#include "velkor/audio/playback_stream.hpp"
#include "velkor/audio/wav.hpp"
#include "velkor/codec/encoder.hpp"
#include "velkor/dsp/modulator.hpp"
#include "velkor/errors.hpp"
#include "velkor/ptt/hamlib_ptt.hpp"
#include "velkor/streaming/pilot.hpp"

namespace velkor::api {
namespace {

bool stop_requested(const StopPredicate& stop) { return stop && stop(); }

// Pilot, data, pilot. The pilot lasts 40 symbols or 0.2 s, whichever is longer. stop is
// polled before the first pilot, before every pull of the source and every block of samples,
// and before the second pilot; once it is true nothing more reaches the sink.
void stream_with_pilots(const ByteSource& source, const codec::ModemConfig& config,
                        const SampleSink& sink, const StopPredicate& stop) {
  const std::vector<float> pilot =
      streaming::pilot_signal(config, std::max(40.0 / config.waveform.baud, 0.2));
  if (stop_requested(stop)) return;
  sink(pilot);
  const ByteSource stoppable_source = [&](std::vector<std::uint8_t>& chunk) {
    if (stop_requested(stop)) return false;
    return source(chunk);
  };
  const SampleSink stoppable_sink = [&](const std::vector<float>& samples) {
    if (stop_requested(stop)) return;
    sink(samples);
  };
  codec::encode_stream(stoppable_source, config, stoppable_sink);
  if (!stop_requested(stop)) sink(pilot);
}

// One symbol of every tone, lowest first. With one tone (on/off keying) symbol 0 is silence,
// so the sweep is the carrier on (symbol 1).
std::vector<float> tune_sweep(const codec::ModemConfig& config) {
  const int tones = config.waveform.num_tones;
  std::vector<int> symbols;
  if (tones == 1) {
    symbols.push_back(1);
  } else {
    for (int t = 0; t < tones; ++t) symbols.push_back(t);
  }
  return dsp::modulate(symbols, config.waveform);
}

}  // namespace

std::vector<float> tx(const ByteSource& source, const ModemOptions& options, int tx_volume,
                      const TxTarget& target, const StopPredicate& stop) {
  const bool to_wav = !target.wav.empty();
  const bool live = target.use_audio_output || !target.audio_output.empty();
  if (to_wav && live) {
    throw ConfigError("pass either a WAV path or an audio output device, not both");
  }
  if (to_wav && !target.ptt.empty()) {
    throw ConfigError("PTT is only valid with live audio TX; drop the WAV path or the PTT");
  }
  if (to_wav && target.tune) {
    throw ConfigError("tune is a live-audio-only operation; drop the WAV path");
  }
  const codec::ModemConfig config = build_config(options, tx_volume);
  const double rate = config.waveform.sample_rate;

  if (to_wav) {
    audio::WavWriter writer(target.wav, static_cast<int>(std::lround(rate)));
    const SampleSink wav_sink = [&writer](const std::vector<float>& samples) {
      writer.write(samples.data(), samples.size());
    };
    stream_with_pilots(source, config, wav_sink, stop);
    writer.close();
    return {};
  }

  if (target.tune) {
    // The sweep repeats until stop. Tune has no data to finish, so on stop the output is
    // aborted: playing out what the output still queues (paplay and the sound server hold
    // seconds of it) would keep the transmitter keyed that long after the user let go. For
    // the same reason a write that waits for room gives up as soon as stop turns true.
    const std::vector<float> sweep = tune_sweep(config);
    ptt::HamlibPtt keyer(target.ptt);
    audio::PlaybackStream stream(rate, target.audio_output);
    while (!stop_requested(stop)) stream.write(sweep.data(), sweep.size(), stop);
    stream.abort();
    return {};
  }

  if (live) {
    // Keyed before the output opens; released (keyer destroyed) after it is closed or aborted.
    ptt::HamlibPtt keyer(target.ptt);
    audio::PlaybackStream stream(rate, target.audio_output);
    // A write waiting for room gives up when stop turns true: the stream is aborted then.
    const SampleSink playback_sink = [&stream, &stop](const std::vector<float>& samples) {
      stream.write(samples.data(), samples.size(), stop);
    };
    stream_with_pilots(source, config, playback_sink, stop);
    if (stop_requested(stop)) {
      stream.abort();
    } else {
      stream.close();
    }
    return {};
  }

  std::vector<float> samples;
  const SampleSink collect_samples = [&samples](const std::vector<float>& block) {
    samples.insert(samples.end(), block.begin(), block.end());
  };
  codec::encode_stream(source, config, collect_samples);
  return samples;
}

std::vector<float> tx(const std::vector<std::uint8_t>& bytes, const ModemOptions& options,
                      int tx_volume, const TxTarget& target) {
  bool sent = false;
  const ByteSource one_shot_source = [&](std::vector<std::uint8_t>& chunk) {
    if (sent) return false;
    sent = true;
    chunk = bytes;
    return true;
  };
  return tx(one_shot_source, options, tx_volume, target, StopPredicate{});
}

}  // namespace velkor::api

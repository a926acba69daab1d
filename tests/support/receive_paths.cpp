/*
 * Drives the library's send and receive entry points on 18000 Hz audio. transmit_wav goes through
 * a file and reads it back, so its samples are those a reader of that file gets. They can go to
 * receive_streaming or receive_batch directly, or through write_samples_wav to receive_wav. Each
 * receiver returns the payload bytes as one vector, so results compare directly.
 */
#include "support/receive_paths.hpp"

#include <algorithm>

#include "velkor/api/build_config.hpp"
#include "velkor/api/rx.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/audio/wav.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace velkor::test {

std::vector<float> transmit_wav(const std::vector<std::uint8_t>& bytes,
                                const api::ModemOptions& options, const std::string& path) {
  api::TxTarget target;
  target.wav = path;
  api::tx(bytes, options, 100, target);
  return audio::read_wav(path, 18000).samples;
}

void write_samples_wav(const std::vector<float>& samples, const std::string& path) {
  audio::write_wav(path, samples, 18000.0);
}

std::vector<std::uint8_t> receive_streaming(const std::vector<float>& samples,
                                            const api::ModemOptions& options, std::size_t chunk) {
  std::vector<std::uint8_t> got;
  streaming::StreamingRxDecoder decoder(
      api::build_config(options, 100),
      [&got](const std::vector<std::uint8_t>& b) { got.insert(got.end(), b.begin(), b.end()); });
  // The last push may be short: 4000 samples with chunk 1800 go in as 1800, 1800 and 400. chunk
  // must be above 0, or i never advances.
  for (std::size_t i = 0; i < samples.size(); i += chunk) {
    decoder.push(samples.data() + i, std::min(chunk, samples.size() - i));
  }
  decoder.drain();
  return got;
}

std::vector<std::uint8_t> receive_batch(const std::vector<float>& samples,
                                        const api::ModemOptions& options) {
  api::RxSource source;
  source.samples = samples.data();
  source.sample_count = samples.size();
  return api::rx(source, options, ByteSink{}, StopPredicate{});
}

std::vector<std::uint8_t> receive_wav(const std::string& path, const api::ModemOptions& options) {
  api::RxSource source;
  source.wav = path;
  return api::rx(source, options, ByteSink{}, StopPredicate{});
}

}  // namespace velkor::test

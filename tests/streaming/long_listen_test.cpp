// A receiver that listens for a long time: a transmission that starts at any moment of a
// long stretch of noise is received whole, whatever size the audio arrives in, and the
// decoder's buffer stays bounded however long the noise lasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/channel.hpp"
#include "support/random_bytes.hpp"
#include "velkor/api/build_config.hpp"
#include "velkor/api/tx.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace velkor::streaming {
namespace {

constexpr double kRate = 18000.0;

struct Listen {
  std::vector<std::uint8_t> got;
  std::uint64_t most_buffered = 0;  // samples held at once, after a step
};

Listen listen(const codec::ModemConfig& config, const std::vector<float>& audio,
              std::size_t chunk) {
  Listen l;
  StreamingRxDecoder decoder(config, [&l](const std::vector<std::uint8_t>& b) {
    l.got.insert(l.got.end(), b.begin(), b.end());
  });
  for (std::size_t i = 0; i < audio.size(); i += chunk) {
    decoder.push(audio.data() + i, std::min(chunk, audio.size() - i));
    l.most_buffered =
        std::max<std::uint64_t>(l.most_buffered, decoder.total_buffered() - decoder.base_sample());
  }
  decoder.drain();
  return l;
}

std::uint64_t buffer_cap(const codec::ModemConfig& config) {
  return StreamingRxDecoder(config, [](const std::vector<std::uint8_t>&) {}).buffer_cap();
}

// Noise, then a transmission (+10 dB in 2500 Hz) starting `start` seconds in, then 5 s of
// noise.
std::vector<float> transmission_in_noise(const std::vector<std::uint8_t>& bytes,
                                         const api::ModemOptions& o, double start,
                                         std::uint64_t seed) {
  const std::vector<float> tx = api::tx(bytes, o, 100, api::TxTarget{});
  std::vector<float> audio(static_cast<std::size_t>(start * kRate), 0.0f);
  audio.insert(audio.end(), tx.begin(), tx.end());
  audio.insert(audio.end(), static_cast<std::size_t>(5 * kRate), 0.0f);
  test::add_noise(audio, 0, audio.size(), test::noise_sigma(test::mean_power(tx), 10.0), seed);
  return audio;
}

TEST(LongListen, TransmissionAtAnyMomentOfTheNoiseArrivesWhole) {
  for (const double baud : {45.0, 300.0, 1200.0}) {
    api::ModemOptions o;
    o.baud = baud;
    const codec::ModemConfig config = api::build_config(o, 100);
    const std::vector<std::uint8_t> bytes = test::random_bytes(baud == 45.0 ? 13 : 130, 3);
    for (const double start : {1.0, 59.0, 61.0, 200.0}) {
      const std::string what = std::to_string(static_cast<int>(baud)) + " baud, starting " +
                               std::to_string(static_cast<int>(start)) + " s into noise";
      const std::vector<float> audio =
          transmission_in_noise(bytes, o, start, static_cast<std::uint64_t>(start * baud));
      const Listen l = listen(config, audio, 1800);
      EXPECT_EQ(l.got, bytes) << what;
      // However long the noise before it, the window never fills up.
      EXPECT_LT(l.most_buffered, buffer_cap(config)) << what;
    }
  }
}

// The same recording in pieces of a tenth of a second (the live loop), one second, and an
// eighth of the window (the WAV path): the same bytes.
TEST(LongListen, TheSameBytesWhateverSizeTheAudioArrivesIn) {
  for (const double baud : {45.0, 300.0, 1200.0}) {
    api::ModemOptions o;
    o.baud = baud;
    const codec::ModemConfig config = api::build_config(o, 100);
    const std::vector<std::uint8_t> bytes = test::random_bytes(baud == 45.0 ? 26 : 260, 4);
    const std::vector<float> audio = transmission_in_noise(bytes, o, 37.0, 5);
    const std::uint64_t cap = buffer_cap(config);
    for (const std::size_t chunk :
         {std::size_t{1800}, std::size_t{18000}, static_cast<std::size_t>(cap / 8)}) {
      EXPECT_EQ(listen(config, audio, chunk).got, bytes)
          << baud << " baud, pieces of " << chunk << " samples";
    }
  }
}

}  // namespace
}  // namespace velkor::streaming

// Weak-signal report: for each baud preset with 4 tones, the fraction of blocks recovered
// by a batch decode against the signal-to-noise ratio in 2500 Hz, from -6 to +6 dB.
//
// Each point sends random blocks through the test channel (white Gaussian noise, about half
// a second of noise before and after each transmission, symbol-aligned) in transmissions of
// a few blocks,
// decodes each in one batch call and counts the blocks whose payload came back exactly.
//
//   ber_report [blocks per point, default 300] [timing offset in symbols, default 0] [streaming]
//
// With "streaming" each transmission goes through a StreamingRxDecoder in 0.1 s pushes
// (as the Python Receiver and the live loop feed it) and is drained at its end, instead of
// one batch call.
//
// The receiver measures symbols on the sample grid of its buffer; a timing offset (for
// instance 0.5) starts each transmission that far off the grid, to show what an unaligned
// recording costs.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/block_symbols.hpp"
#include "support/channel.hpp"
#include "support/preset_config.hpp"
#include "velkor/codec/decoder.hpp"
#include "velkor/codec/encoder.hpp"
#include "velkor/streaming/streaming_rx_decoder.hpp"

namespace {

using velkor::codec::ModemConfig;

constexpr int kTones = 4;
constexpr int kMinSnrDb = -6;
constexpr int kMaxSnrDb = 6;
constexpr std::size_t kBlocksPerTransmission = 20;

// Blocks of `sent` (payload_bytes each) found in order in `got`; a stretch of received
// bytes that matches no later block is skipped as one corrupted block.
std::size_t blocks_recovered(const std::vector<std::uint8_t>& sent,
                             const std::vector<std::uint8_t>& got, std::size_t payload_bytes) {
  const std::size_t blocks = sent.size() / payload_bytes;
  auto matches = [&](std::size_t block, std::size_t pos) {
    return pos + payload_bytes <= got.size() &&
           std::equal(got.begin() + static_cast<std::ptrdiff_t>(pos),
                      got.begin() + static_cast<std::ptrdiff_t>(pos + payload_bytes),
                      sent.begin() + static_cast<std::ptrdiff_t>(block * payload_bytes));
  };
  std::size_t found = 0;
  std::size_t pos = 0;
  for (std::size_t b = 0; b < blocks && pos < got.size(); ++b) {
    if (matches(b, pos)) {
      ++found;
      pos += payload_bytes;
      continue;
    }
    bool later = false;
    for (std::size_t j = b + 1; j < blocks && !later; ++j) later = matches(j, pos);
    if (!later) pos += payload_bytes;  // garbage in place of block b
  }
  return found;
}

struct Point {
  double baud;
  int snr_db;
  std::size_t blocks = 0;
  std::size_t recovered = 0;
};

std::vector<std::uint8_t> receive(const std::vector<float>& rx, const ModemConfig& config,
                                  bool streaming) {
  if (!streaming) return velkor::codec::decode(rx, config, false, nullptr).payload;
  std::vector<std::uint8_t> got;
  velkor::streaming::StreamingRxDecoder decoder(
      config,
      [&got](const std::vector<std::uint8_t>& b) { got.insert(got.end(), b.begin(), b.end()); });
  constexpr std::size_t kChunk = 1800;
  for (std::size_t i = 0; i < rx.size(); i += kChunk) {
    decoder.push(rx.data() + i, std::min(kChunk, rx.size() - i));
  }
  decoder.drain();
  return got;
}

void run_point(Point& point, std::size_t blocks_wanted, double timing_offset, bool streaming) {
  const ModemConfig config = velkor::test::preset_config(point.baud, kTones);
  const std::size_t p = static_cast<std::size_t>(config.rs_data_bytes - 3);
  std::uint32_t seed = static_cast<std::uint32_t>(point.baud) * 1000u +
                       static_cast<std::uint32_t>(point.snr_db + 100);
  while (point.blocks < blocks_wanted) {
    const std::size_t n = std::min(kBlocksPerTransmission, blocks_wanted - point.blocks);
    const std::vector<std::uint8_t> bytes = velkor::test::random_bytes(n * p, seed);
    velkor::test::ChannelOptions channel;
    channel.snr_db = point.snr_db;
    // About half a second of noise on each side, in whole symbols plus the timing offset.
    channel.lead_seconds = (std::round(0.5 * point.baud) + timing_offset) / point.baud;
    channel.trail_seconds = std::round(0.5 * point.baud) / point.baud;
    channel.seed = seed * 7919u + 1u;
    const std::vector<float> rx =
        velkor::test::apply_channel(velkor::codec::encode(bytes, config), channel);
    const std::vector<std::uint8_t> got = receive(rx, config, streaming);
    point.recovered += blocks_recovered(bytes, got, p);
    point.blocks += n;
    ++seed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t blocks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const double timing_offset = argc > 2 ? std::strtod(argv[2], nullptr) : 0.0;
  const bool streaming = argc > 3 && std::string(argv[3]) == "streaming";
  const double bauds[] = {45.0, 300.0, 1200.0};

  std::vector<Point> points;
  for (int snr = kMinSnrDb; snr <= kMaxSnrDb; ++snr) {
    for (const double baud : bauds) points.push_back(Point{baud, snr});
  }
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < points.size(); i = next++)
        run_point(points[i], blocks, timing_offset, streaming);
    });
  }
  for (std::thread& t : pool) t.join();

  std::printf(
      "Fraction of blocks recovered, %d tones, %s, %zu blocks per point, timing "
      "offset %g symbol\n",
      kTones, streaming ? "streaming decoder" : "batch decode", blocks, timing_offset);
  std::printf("SNR in 2500 Hz (dB) |  45 baud | 300 baud | 1200 baud\n");
  std::printf("--------------------+----------+----------+----------\n");
  for (int snr = kMinSnrDb; snr <= kMaxSnrDb; ++snr) {
    std::printf("%19d |", snr);
    for (const double baud : bauds) {
      for (const Point& pt : points) {
        if (pt.baud == baud && pt.snr_db == snr) {
          std::printf(" %8.3f%s",
                      static_cast<double>(pt.recovered) / static_cast<double>(pt.blocks),
                      baud == 1200.0 ? "\n" : " |");
        }
      }
    }
  }
  return 0;
}

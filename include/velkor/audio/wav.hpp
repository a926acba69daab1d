#pragma once
// WAV files: the transmitter writes one channel of 32-bit IEEE float samples; the receiver
// reads integer PCM of 8 (unsigned), 16, 24 or 32 bits or float of 32 or 64 bits, in the
// plain or the extensible fmt layout, with any channel count, mixed down to mono.
// Every failure is a velkor::ConfigError whose message names the file or the bad value.
//
// Threads: a writer or reader belongs to the thread that created it; nothing is shared.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace velkor::audio {

// Streams samples into a RIFF/WAVE file: a 44-byte header (fmt tag 3, one channel, 32 bits)
// is written on opening, the samples as raw little-endian floats, and the two size fields
// are filled in by the first close(). Write, seek and close failures raise ConfigError
// "cannot write WAV: " + path; the 32-bit size fields limit a file to kMaxFrames frames.
class WavWriter {
 public:
  // The most frames the RIFF size (36 + 4 * frames) can describe in 32 bits: about 16.5 h
  // at 18000 Hz.
  static constexpr uint32_t kMaxFrames = (0xFFFFFFFFu - 36u) / 4u;

  // sample_rate in Hz, stored as written into the header. Truncates an existing file.
  WavWriter(const std::string& path, int sample_rate);
  // Closes a writer that was never closed; an error from that close is swallowed.
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends count samples, unscaled and unclipped. Nothing happens when count is 0 or after
  // close().
  void write(const float* samples, size_t count);
  // The first call fills in both size fields and closes the file; later calls do nothing.
  void close();

  std::ofstream file;
  std::string path;
  uint32_t frames_written = 0;
  bool closed = false;
};

// Reads a WAV file as mono float samples, one per frame (the mean of the frame's channels).
// Construction parses the header chunks and leaves the stream at the first sample byte.
class WavReader {
 public:
  explicit WavReader(const std::string& path);
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Up to max_frames samples; an empty vector means the data is exhausted.
  std::vector<float> read(size_t max_frames);

  std::ifstream file;
  uint32_t sample_rate = 0;  // Hz, from the fmt chunk
  int channels = 0;
  int bits_per_sample = 0;  // container width of one channel value
  bool is_float = false;
  uint64_t total_frames = 0;  // frames in the data chunk (bounded by the bytes present)
  uint64_t frames_read = 0;
  std::streampos data_start = 0;
};

// A whole file mixed to mono, with its rate in Hz.
struct WavData {
  std::vector<float> samples;
  int sample_rate = 0;
};

// Writes samples as a one-channel float WAV file at lround(sample_rate) Hz.
void write_wav(const std::string& path, const std::vector<float>& samples, double sample_rate);
// Reads a whole file. An expected_sample_rate > 0 must equal the file's rate after rounding;
// 0, a negative value or NaN accepts any rate.
WavData read_wav(const std::string& path, double expected_sample_rate);

}  // namespace velkor::audio

#pragma once
// WAV files: the transmitter writes one channel of 32-bit IEEE float samples; the receiver
// reads integer PCM of 8 (unsigned), 16, 24 or 32 bits or float of 32 or 64 bits, in the
// plain or the extensible fmt layout, with any channel count from 1, mixed down to mono.
// Any other depth, and a count of 0 channels, is refused by the fmt chunk, before any data.
// Every failure is a velkor::ConfigError whose message names the file or the bad value.
//
// Threads: a writer or reader belongs to the thread that created it; nothing is shared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velkor/callbacks.hpp"

namespace velkor::audio {

// Streams samples into a RIFF/WAVE file: a 44-byte header (fmt tag 3, one channel, 32 bits)
// is written on opening, the samples as raw little-endian floats, and the two size fields
// are filled in by the first close(). Write, seek and close failures raise ConfigError
// "cannot write WAV: " + path; the 32-bit size fields limit a file to kMaxFrames frames.
//
// An output that cannot seek (a pipe, `--modem-wav /dev/stdout | ...`) cannot have its sizes
// filled in afterwards: its header carries kUnknownDataSize, which readers take as "up to the
// end of the stream", and close() leaves the header alone.
class WavWriter {
 public:
  // The most frames the RIFF size (36 + 4 * frames) can describe in 32 bits: about 16.5 h
  // at 18000 Hz.
  static constexpr uint32_t kMaxFrames = (0xFFFFFFFFu - 36u) / 4u;
  // Data size written up front to an output that cannot seek: the largest the header holds.
  static constexpr uint32_t kUnknownDataSize = 4u * kMaxFrames;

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

  int fd = -1;  // the open file, numbered 3 or above; -1 once closed
  std::string path;
  uint32_t frames_written = 0;
  bool closed = false;
  bool seekable = true;  // false for a pipe or a terminal

 private:
  // Writes out what is buffered; false when the file refuses it.
  bool flush();

  // Bytes not yet written: the header and small blocks of samples are gathered here, so
  // that a transmitter handing over a few hundred samples at a time costs few system calls.
  std::vector<char> pending_;
};

// Reads a WAV file as mono float samples, one per frame (the mean of the frame's channels).
// Construction parses the header chunks and leaves the file at the first sample byte.
//
// The file is read front to back and needs no seeking, so a pipe works too
// (`sox ... -t wav - | velkor-modem rx --modem-wav /dev/stdin`): the fmt chunk must come
// before the data chunk, as every writer puts it, and nothing after the data is looked at.
// A data size larger than what follows
// (a header written before the length was known, or a file cut short) means the data runs to
// the end of the file or stream. A file cut short is reported with one WARNING in the log
// ("velkor.audio") naming the frames the header promised and the frames found; a size of
// 0x7FFFF000 or more is a stand-in for "unknown" (sox and this writer put one when they
// cannot seek) and is not.
//
// A stop predicate, when given, is tested before every read of the file and every 100 ms
// while a read waits for a pipe whose writer is idle. Once it returns true the data ends
// where it is, without the warning of a file cut short: read() returns the frames that had
// come, and nothing after them. A stop while the header is awaited (the file opened, or a
// FIFO waiting for its writer and interrupted by a signal) gives a reader with no frames
// instead of an error. `stopped` tells either case apart from the end of the data.
class WavReader {
 public:
  explicit WavReader(const std::string& path, StopPredicate stop = {});
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Up to max_frames samples; an empty vector means the data is exhausted. A failed read
  // of the file raises ConfigError "cannot read WAV: " + path + ": " + the system's reason.
  std::vector<float> read(size_t max_frames);

  int fd = -1;  // the open file, numbered 3 or above
  std::string path;
  uint32_t sample_rate = 0;  // Hz, from the fmt chunk
  int channels = 0;
  int bits_per_sample = 0;  // container width of one channel value
  bool is_float = false;
  // Frames in the data chunk. For a file that can seek, bounded by the bytes present from
  // the start. For a pipe, the size field's count (an upper bound) until the stream ends,
  // then the frames that came.
  uint64_t total_frames = 0;
  uint64_t frames_read = 0;
  uint64_t data_start = 0;  // byte offset of the first sample
  bool seekable = true;     // false for a pipe or a terminal
  bool stopped = false;     // a read was ended by the stop predicate

 private:
  StopPredicate stop_;  // empty: reads end only with the data
  // The frames the data size field promises, for the short-data warning.
  uint64_t declared_frames_ = 0;
  // The data size field is a stand-in for an unknown length: its end is no news.
  bool length_unknown_ = false;
  bool reported_short_ = false;

  // Walks the header up to the first sample byte and sets the fields above.
  void parse();
  // Called where the data is found to end: the one warning of a file cut short.
  void note_end_of_data(uint64_t frames_found);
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

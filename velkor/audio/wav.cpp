#include "velkor/audio/wav.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "velkor/detail/descriptor.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::audio {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// Plain fmt fields: tag, channels, rate, byte rate, block align, bits per sample.
constexpr uint32_t kPlainFmtSize = 16;
// Extensible layout: the plain fields, extension size, valid bits, channel mask and the
// 16-byte sub-format GUID, whose first two bytes carry the real format tag.
constexpr uint32_t kExtensibleFmtSize = 40;

// Offsets of the two size fields in the 44-byte header this writer produces.
constexpr off_t kRiffSizeOffset = 4;
constexpr off_t kDataSizeOffset = 40;
constexpr uint32_t kHeaderSizeAfterRiffField = 36;  // 44 bytes minus "RIFF" and its size
constexpr size_t kHeaderSize = 44;

// Samples are gathered up to this many bytes before they are written; a larger block goes
// out in one write of its own.
constexpr size_t kWriteBufferBytes = 1 << 16;

// The most sample bytes one read() holds at a time. The largest frame the fmt fields can
// describe, 65535 channels of 8 bytes, still fits whole.
constexpr size_t kReadBlockBytes = 1 << 20;
static_assert(kReadBlockBytes >= 65535u * 8u);

// How often a read that waits for a pipe tests its stop predicate: a stop asked for by
// another thread, with no signal to interrupt the wait, is seen within this many ms.
constexpr int kStopPollMs = 100;

// A data size of at least this is what writers that cannot seek back put in place of the
// length they do not know yet: sox writes 0x7FFFF000, others 0xFFFFFFFF, this writer
// WavWriter::kUnknownDataSize. The data then simply runs to the end of the stream.
constexpr uint32_t kUnknownLengthStandIn = 0x7FFFF000u;
static_assert(WavWriter::kUnknownDataSize >= kUnknownLengthStandIn);

const std::string& logger_name() {
  static const std::string name = "velkor.audio";
  return name;
}

void put_u16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
}

void put_u32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get_le(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool writes_all(int fd, const void* data, size_t n) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd, bytes + done, n - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool pwrites_u32(int fd, off_t offset, uint32_t value) {
  char field[4];
  put_u32(field, value);
  return ::pwrite(fd, field, sizeof field, offset) == static_cast<ssize_t>(sizeof field);
}

// Waits until fd has something for read(): data, its end, or an error for read() to report.
// False as soon as stop returns true, tested first and then every kStopPollMs.
bool wait_readable(int fd, const StopPredicate& stop) {
  for (;;) {
    if (stop()) return false;
    pollfd p = {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kStopPollMs);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Reads until n bytes are in or the file ends; a pipe delivers in pieces, so one read() is
// not enough. A failed read is an error, never a silent end of the data.
//
// With a stop predicate the read also ends where stop returns true, and stopped is set;
// every later call then reads nothing. Waiting in poll() rather than in read() is what lets
// the predicate be tested while an idle writer holds a pipe open, and it leaves no moment
// in which a signal can land just before a read() that would then block.
size_t read_up_to(int fd, void* out, size_t n, const std::string& path, const StopPredicate& stop,
                  bool& stopped) {
  char* bytes = static_cast<char*>(out);
  size_t done = 0;
  while (done < n && !stopped) {
    if (stop && !wait_readable(fd, stop)) {
      stopped = true;
      break;
    }
    const ssize_t got = ::read(fd, bytes + done, n - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throw ConfigError("cannot read WAV: " + path + ": " + std::strerror(errno));
    }
  }
  return done;
}

// The header walk's view of the file: it only moves forward, seeking over chunks it does
// not need where the file can seek and reading through them where it cannot (a pipe).
class HeaderInput {
 public:
  HeaderInput(int fd, bool seekable, const std::string& path, const StopPredicate& stop,
              bool& stopped)
      : fd_(fd), seekable_(seekable), path_(path), stop_(stop), stopped_(stopped) {}

  // Up to n bytes, fewer only at the end of the file or on a stop.
  size_t read(void* out, size_t n) {
    const size_t got = read_up_to(fd_, out, n, path_, stop_, stopped_);
    position_ += got;
    return got;
  }

  // A little-endian field of n bytes (n <= 4); 0 when the file ends first.
  uint32_t read_le(int n) {
    unsigned char b[4] = {0, 0, 0, 0};
    return read(b, static_cast<size_t>(n)) == static_cast<size_t>(n) ? get_le(b, n) : 0;
  }

  bool read_id(char (&id)[4]) { return read(id, 4) == 4; }

  void skip(uint64_t n) {
    if (seekable_) {
      // Past the end is allowed: the next read then meets the end of the file.
      ::lseek(fd_, static_cast<off_t>(n), SEEK_CUR);
      position_ += n;
      return;
    }
    char scratch[4096];
    while (n > 0) {
      const size_t got = read(scratch, static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch)));
      if (got == 0) return;
      n -= got;
    }
  }

  uint64_t position() const { return position_; }

 private:
  int fd_;
  bool seekable_;
  const std::string& path_;
  const StopPredicate& stop_;
  bool& stopped_;
  uint64_t position_ = 0;
};

bool id_is(const char (&id)[4], const char* name) { return std::memcmp(id, name, 4) == 0; }

// What the fmt chunk says.
struct Format {
  uint32_t tag = 0;
  int channels = 0;
  uint32_t sample_rate = 0;
  int bits_per_sample = 0;
};

// Reads the fmt chunk whose header has just been read, and steps over the rest of it.
Format read_fmt_chunk(HeaderInput& in, uint32_t size, const std::string& path) {
  unsigned char f[kExtensibleFmtSize];
  if (in.read(f, kPlainFmtSize) != kPlainFmtSize) {
    throw ConfigError("WAV header is truncated: " + path);
  }
  Format format;
  format.tag = get_le(f, 2);
  format.channels = static_cast<int>(get_le(f + 2, 2));
  format.sample_rate = get_le(f + 4, 4);
  // f + 8: byte rate, f + 12: block align; a frame is one container per channel instead.
  format.bits_per_sample = static_cast<int>(get_le(f + 14, 2));
  uint32_t consumed = kPlainFmtSize;
  if (format.tag == kTagExtensible && size >= kExtensibleFmtSize) {
    const size_t rest = kExtensibleFmtSize - kPlainFmtSize;
    if (in.read(f + kPlainFmtSize, rest) != rest) {
      throw ConfigError("WAV header is truncated: " + path);
    }
    // Extension size, valid bits and channel mask come first (ignored), then the GUID.
    format.tag = get_le(f + 24, 2);
    consumed = kExtensibleFmtSize;
  }
  // Step over whatever the chunk holds beyond the fields read, with the RIFF pad byte of an
  // odd-sized chunk, so that the next chunk header is found where it begins.
  if (size > consumed) in.skip(static_cast<uint64_t>(size - consumed) + (size & 1u));
  if (format.tag != kTagPcm && format.tag != kTagFloat) {
    throw ConfigError("unsupported WAV encoding (compressed audio) in " + path);
  }
  if (format.tag == kTagFloat && format.bits_per_sample != 32 && format.bits_per_sample != 64) {
    throw ConfigError("unsupported WAV float bit depth: " + std::to_string(format.bits_per_sample));
  }
  // Refused here rather than at the first frame: a depth below 8 or no channels makes a
  // frame of no bytes, and an empty data chunk would pass for a file with no audio.
  const int pcm_bits = format.bits_per_sample;
  if (format.tag == kTagPcm && pcm_bits != 8 && pcm_bits != 16 && pcm_bits != 24 &&
      pcm_bits != 32) {
    throw ConfigError("unsupported WAV PCM bit depth: " + std::to_string(pcm_bits) + " in " + path);
  }
  if (format.channels == 0) throw ConfigError("unsupported WAV channel count: 0 in " + path);
  return format;
}

// Where the chunk walk ended: the last fmt chunk and the data chunk that followed it.
struct Layout {
  Format format;
  bool have_fmt = false;
  bool have_data = false;
  uint32_t data_size = 0;
  uint64_t data_start = 0;
};

// Walks the chunks after "RIFF", size, "WAVE" up to the data chunk; a later fmt chunk
// overrides an earlier one.
Layout walk_chunks(HeaderInput& in, const std::string& path) {
  Layout layout;
  char id[4];
  while (in.read_id(id)) {
    const uint32_t size = in.read_le(4);
    if (id_is(id, "fmt ")) {
      layout.format = read_fmt_chunk(in, size, path);
      layout.have_fmt = true;
    } else if (id_is(id, "data")) {
      layout.data_start = in.position();
      layout.data_size = size;
      layout.have_data = true;
      break;
    } else {
      in.skip(static_cast<uint64_t>(size) + (size & 1u));
    }
  }
  return layout;
}

// Mixes interleaved frames to mono: every channel value is converted to single precision,
// the values of a frame are summed in double precision in channel order and the mean is
// narrowed back to single precision. One channel therefore passes through unchanged.
template <typename Convert>
void mix_down(const unsigned char* bytes, size_t frames, int channels, size_t width,
              Convert convert, float* out) {
  if (channels == 1) {
    for (size_t f = 0; f < frames; ++f) out[f] = convert(bytes + f * width);
    return;
  }
  const size_t frame_size = width * static_cast<size_t>(channels);
  const double count = static_cast<double>(channels);
  for (size_t f = 0; f < frames; ++f) {
    const unsigned char* p = bytes + f * frame_size;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c) sum += static_cast<double>(convert(p + c * width));
    out[f] = static_cast<float>(sum / count);
  }
}

float pcm8(const unsigned char* p) {
  return static_cast<float>(static_cast<int>(p[0]) - 128) * 0x1p-7f;
}

float pcm16(const unsigned char* p) {
  const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  return static_cast<float>(s) * 0x1p-15f;
}

float pcm24(const unsigned char* p) {
  // Put the 24 bits at the top of a 32-bit word and shift back arithmetically: sign extension.
  const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 24);
  const int32_t s = static_cast<int32_t>(u) >> 8;
  return static_cast<float>(s) * 0x1p-23f;
}

float pcm32(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<float>(static_cast<int32_t>(u)) * 0x1p-31f;
}

// IEEE values are stored little-endian, as on every host this builds for.
float float32(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float float64(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

// Converts frames of a depth that parse() admits and mixes them to mono.
void to_mono(const unsigned char* p, size_t frames, int channels, int bits, bool is_float,
             float* out) {
  const size_t width = static_cast<size_t>(bits / 8);
  if (is_float) {
    if (bits == 32) {
      mix_down(p, frames, channels, width, float32, out);
    } else {
      mix_down(p, frames, channels, width, float64, out);
    }
    return;
  }
  switch (bits) {
    case 8:
      mix_down(p, frames, channels, width, pcm8, out);
      break;
    case 16:
      mix_down(p, frames, channels, width, pcm16, out);
      break;
    case 24:
      mix_down(p, frames, channels, width, pcm24, out);
      break;
    default:
      mix_down(p, frames, channels, width, pcm32, out);
      break;
  }
}

}  // namespace

// ---- writer ----------------------------------------------------------------------------

WavWriter::WavWriter(const std::string& path_arg, int sample_rate) : path(path_arg) {
  fd = velkor::detail::open_above_standard_streams(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) throw ConfigError("cannot open WAV for writing: " + path);
  seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  const uint32_t data_size = seekable ? 0 : kUnknownDataSize;  // filled in by close()
  const uint32_t rate = static_cast<uint32_t>(sample_rate);
  char h[kHeaderSize];
  std::memcpy(h + 0, "RIFF", 4);
  put_u32(h + 4, seekable ? 0 : kHeaderSizeAfterRiffField + data_size);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, kPlainFmtSize);
  put_u16(h + 20, kTagFloat);
  put_u16(h + 22, 1);         // channels
  put_u32(h + 24, rate);      // sample rate
  put_u32(h + 28, rate * 4);  // byte rate
  put_u16(h + 32, 4);         // block align
  put_u16(h + 34, 32);        // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_size);
  pending_.reserve(kWriteBufferBytes);
  pending_.assign(h, h + sizeof h);
}

WavWriter::~WavWriter() {
  try {
    close();
  } catch (...) {
  }
}

bool WavWriter::flush() {
  const bool ok = writes_all(fd, pending_.data(), pending_.size());
  pending_.clear();
  return ok;
}

void WavWriter::write(const float* samples, size_t count) {
  if (count == 0 || closed) return;
  if (count > static_cast<size_t>(kMaxFrames - frames_written)) {
    throw ConfigError("WAV too long for 32-bit sizes: " + path);
  }
  const size_t bytes = count * sizeof(float);
  if (pending_.size() + bytes > kWriteBufferBytes && !flush()) {
    throw ConfigError("cannot write WAV: " + path);
  }
  if (bytes >= kWriteBufferBytes) {
    if (!writes_all(fd, samples, bytes)) throw ConfigError("cannot write WAV: " + path);
  } else {
    const char* p = reinterpret_cast<const char*>(samples);
    pending_.insert(pending_.end(), p, p + bytes);
  }
  frames_written += static_cast<uint32_t>(count);
}

void WavWriter::close() {
  if (closed) return;
  closed = true;
  bool ok = flush();
  if (ok && seekable) {
    ok = pwrites_u32(fd, kRiffSizeOffset, kHeaderSizeAfterRiffField + 4 * frames_written) &&
         pwrites_u32(fd, kDataSizeOffset, 4 * frames_written);
  }
  ok = ::close(fd) == 0 && ok;
  fd = -1;
  if (!ok) throw ConfigError("cannot write WAV: " + path);
}

void write_wav(const std::string& path, const std::vector<float>& samples, double sample_rate) {
  WavWriter writer(path, static_cast<int>(std::lround(sample_rate)));
  if (!samples.empty()) writer.write(samples.data(), samples.size());
  writer.close();
}

// ---- reader ----------------------------------------------------------------------------

WavReader::WavReader(const std::string& path_arg, StopPredicate stop)
    : path(path_arg), stop_(std::move(stop)) {
  // A FIFO opens only once it has a writer. A signal ends that wait with EINTR (velkor-modem
  // installs its handlers without SA_RESTART), which is a stop when one was asked for; the
  // stop test before the open catches one that came earlier, whose signal is spent.
  for (;;) {
    if (stop_ && stop_()) {
      stopped = true;
      return;
    }
    fd = velkor::detail::open_above_standard_streams(path.c_str(), O_RDONLY);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0) throw ConfigError("cannot open WAV for reading: " + path);
  try {
    parse();
  } catch (...) {
    // A header cut by a stop is not a broken file: the reader just has no frames.
    if (!stopped) {
      ::close(fd);
      fd = -1;
      throw;
    }
  }
  if (stopped) total_frames = 0;
}

void WavReader::parse() {
  seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  HeaderInput in(fd, seekable, path, stop_, stopped);
  char id[4];
  if (!in.read_id(id) || !id_is(id, "RIFF")) throw ConfigError("not a RIFF file: " + path);
  in.read_le(4);  // RIFF size: not needed, the chunks and the file end say more
  if (!in.read_id(id) || !id_is(id, "WAVE")) throw ConfigError("not a WAVE file: " + path);

  const Layout layout = walk_chunks(in, path);
  if (!layout.have_fmt || !layout.have_data) {
    throw ConfigError("WAV is missing a fmt or data chunk: " + path);
  }
  sample_rate = layout.format.sample_rate;
  channels = layout.format.channels;
  bits_per_sample = layout.format.bits_per_sample;
  is_float = layout.format.tag == kTagFloat;
  data_start = layout.data_start;

  // A frame is one container per channel; the byte-rate and block-align fields play no part.
  // The fmt chunk was refused unless it has a channel and a depth of whole bytes, so a frame
  // is never empty.
  const uint64_t frame_size =
      static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits_per_sample / 8);
  declared_frames_ = layout.data_size / frame_size;
  length_unknown_ = layout.data_size >= kUnknownLengthStandIn;
  total_frames = declared_frames_;
  if (!seekable) return;  // a pipe shows its end only when it comes (see read)

  // The bytes present bound a data size larger than the file; chunks after the data chunk
  // are not counted.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  const uint64_t present =
      end > static_cast<off_t>(data_start) ? static_cast<uint64_t>(end) - data_start : 0;
  total_frames = std::min<uint64_t>(present, layout.data_size) / frame_size;
  ::lseek(fd, static_cast<off_t>(data_start), SEEK_SET);
  note_end_of_data(total_frames);
}

WavReader::~WavReader() {
  if (fd >= 0) ::close(fd);
}

void WavReader::note_end_of_data(uint64_t frames_found) {
  if (reported_short_ || length_unknown_ || frames_found >= declared_frames_) return;
  reported_short_ = true;
  log_message(logger_name(), LogLevel::Warning, "WAV data of ", path,
              " ends before the size in its header: ", declared_frames_, " frames expected, ",
              frames_found, " found");
}

std::vector<float> WavReader::read(size_t max_frames) {
  const uint64_t n = std::min<uint64_t>(total_frames - frames_read, max_frames);
  if (n == 0) return {};
  // parse() admits no other depth; this guards a reader whose public fields were changed.
  if (!is_float && bits_per_sample != 8 && bits_per_sample != 16 && bits_per_sample != 24 &&
      bits_per_sample != 32) {
    throw ConfigError("unsupported WAV bit depth: " + std::to_string(bits_per_sample));
  }
  const size_t frame_size =
      static_cast<size_t>(bits_per_sample / 8) * static_cast<size_t>(channels);
  // The frame count comes from the header, and a header may claim 65535 channels of 8 bytes
  // over 4 GiB of data that a pipe never delivers: the bytes pass through a buffer of at
  // most kReadBlockBytes, and the samples grow only with the frames that came.
  const uint64_t block_frames = kReadBlockBytes / frame_size;  // 1 or more: see there
  std::vector<unsigned char> bytes(static_cast<size_t>(std::min(n, block_frames)) * frame_size);
  std::vector<float> out;
  for (uint64_t left = n; left > 0;) {
    const size_t want = static_cast<size_t>(std::min(left, block_frames)) * frame_size;
    const size_t got = read_up_to(fd, bytes.data(), want, path, stop_, stopped);
    const size_t m = got / frame_size;
    const size_t at = out.size();
    out.resize(at + m);
    to_mono(bytes.data(), m, channels, bits_per_sample, is_float, out.data() + at);
    if (got < want) {
      // The data ended here: the end of a pipe, a file that has shrunk since it was opened,
      // or a stop, which says nothing about the file.
      total_frames = frames_read + out.size();
      if (!stopped) note_end_of_data(total_frames);
      break;
    }
    left -= m;
  }
  frames_read += out.size();
  return out;
}

WavData read_wav(const std::string& path, double expected_sample_rate) {
  WavReader reader(path);
  if (expected_sample_rate > 0) {
    const long expected = std::lround(expected_sample_rate);
    if (static_cast<long>(reader.sample_rate) != expected) {
      throw ConfigError("WAV sample rate " + std::to_string(reader.sample_rate) +
                        " Hz does not match expected " + std::to_string(expected) + " Hz");
    }
  }
  WavData data;
  data.sample_rate = static_cast<int>(reader.sample_rate);
  // A pipe's count is only the header's promise, perhaps a stand-in of 2^31 bytes: no
  // room is reserved for it.
  if (reader.seekable) data.samples.reserve(static_cast<size_t>(reader.total_frames));
  for (;;) {
    const std::vector<float> block = reader.read(65536);
    if (block.empty()) break;
    data.samples.insert(data.samples.end(), block.begin(), block.end());
  }
  return data;
}

}  // namespace velkor::audio

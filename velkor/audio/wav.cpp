#include "velkor/audio/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velkor/errors.hpp"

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
constexpr std::streamoff kRiffSizeOffset = 4;
constexpr std::streamoff kDataSizeOffset = 40;
constexpr uint32_t kHeaderSizeAfterRiffField = 36;  // 44 bytes minus "RIFF" and its size

void put_u16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
}

void put_u32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Little-endian unsigned field of n bytes (n <= 4); 0 when the stream cannot supply all n.
uint32_t read_le(std::ifstream& in, int n) {
  unsigned char b[4] = {0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(b), n);
  if (in.gcount() != n) return 0;
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

bool read_id(std::ifstream& in, char (&id)[4]) {
  in.read(id, 4);
  return in.gcount() == 4;
}

bool id_is(const char (&id)[4], const char* name) { return std::memcmp(id, name, 4) == 0; }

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

}  // namespace

// ---- writer ----------------------------------------------------------------------------

WavWriter::WavWriter(const std::string& path_arg, int sample_rate)
    : file(path_arg, std::ios::binary | std::ios::out | std::ios::trunc), path(path_arg) {
  if (!file.good()) throw ConfigError("cannot open WAV for writing: " + path);
  const uint32_t rate = static_cast<uint32_t>(sample_rate);
  char h[44];
  std::memcpy(h + 0, "RIFF", 4);
  put_u32(h + 4, 0);  // RIFF size, filled in by close()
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
  put_u32(h + 40, 0);  // data size, filled in by close()
  file.write(h, sizeof h);
  if (!file.good()) throw ConfigError("cannot write WAV: " + path);
}

WavWriter::~WavWriter() {
  try {
    close();
  } catch (...) {
  }
}

void WavWriter::write(const float* samples, size_t count) {
  if (count == 0 || closed) return;
  if (count > static_cast<size_t>(kMaxFrames - frames_written)) {
    throw ConfigError("WAV too long for 32-bit sizes: " + path);
  }
  file.write(reinterpret_cast<const char*>(samples),
             static_cast<std::streamsize>(count * sizeof(float)));
  if (!file.good()) throw ConfigError("cannot write WAV: " + path);
  frames_written += static_cast<uint32_t>(count);
}

void WavWriter::close() {
  if (closed) return;
  closed = true;
  char field[4];
  bool ok = true;
  file.seekp(kRiffSizeOffset, std::ios::beg);
  put_u32(field, kHeaderSizeAfterRiffField + 4 * frames_written);
  file.write(field, 4);
  ok = ok && file.good();
  file.seekp(kDataSizeOffset, std::ios::beg);
  put_u32(field, 4 * frames_written);
  file.write(field, 4);
  ok = ok && file.good();
  file.close();  // flushes; a failed flush or close sets failbit
  ok = ok && !file.fail();
  if (!ok) throw ConfigError("cannot write WAV: " + path);
}

void write_wav(const std::string& path, const std::vector<float>& samples, double sample_rate) {
  WavWriter writer(path, static_cast<int>(std::lround(sample_rate)));
  if (!samples.empty()) writer.write(samples.data(), samples.size());
  writer.close();
}

// ---- reader ----------------------------------------------------------------------------

WavReader::WavReader(const std::string& path) : file(path, std::ios::binary | std::ios::in) {
  if (!file.good()) throw ConfigError("cannot open WAV for reading: " + path);
  char id[4];
  if (!read_id(file, id) || !id_is(id, "RIFF")) throw ConfigError("not a RIFF file: " + path);
  read_le(file, 4);  // RIFF size: not needed, the chunks and the file end say more
  if (!read_id(file, id) || !id_is(id, "WAVE")) throw ConfigError("not a WAVE file: " + path);

  bool have_fmt = false;
  bool have_data = false;
  uint32_t data_size = 0;
  while (read_id(file, id)) {
    const uint32_t size = read_le(file, 4);
    if (id_is(id, "fmt ")) {
      uint32_t tag = read_le(file, 2);
      channels = static_cast<int>(read_le(file, 2));
      sample_rate = read_le(file, 4);
      read_le(file, 4);  // byte rate
      read_le(file, 2);  // block align
      bits_per_sample = static_cast<int>(read_le(file, 2));
      uint32_t consumed = kPlainFmtSize;
      if (tag == kTagExtensible && size >= kExtensibleFmtSize) {
        read_le(file, 2);  // extension size
        read_le(file, 2);  // valid bits
        read_le(file, 4);  // channel mask
        tag = read_le(file, 2);
        file.seekg(14, std::ios::cur);  // rest of the sub-format GUID
        consumed = kExtensibleFmtSize;
      }
      // Step over whatever the chunk holds beyond the fields read, with the RIFF pad byte
      // of an odd-sized chunk, so that the next chunk header is found where it begins.
      if (size > consumed) {
        file.seekg(static_cast<std::streamoff>(size - consumed) + (size & 1u), std::ios::cur);
      }
      if (tag != kTagPcm && tag != kTagFloat) {
        throw ConfigError("unsupported WAV encoding (compressed audio) in " + path);
      }
      have_fmt = true;
      is_float = tag == kTagFloat;
      if (is_float && bits_per_sample != 32 && bits_per_sample != 64) {
        throw ConfigError("unsupported WAV float bit depth: " + std::to_string(bits_per_sample));
      }
    } else if (id_is(id, "data")) {
      data_start = file.tellg();
      data_size = size;
      have_data = true;
      break;
    } else {
      file.seekg(static_cast<std::streamoff>(size) + (size & 1u), std::ios::cur);
    }
  }
  if (!have_fmt || !have_data) throw ConfigError("WAV is missing a fmt or data chunk: " + path);

  // The byte-rate and block-align fields play no part: a frame is one container per channel.
  const uint64_t frame_size =
      static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits_per_sample / 8);
  file.clear();
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  const std::streamoff start = data_start;
  const uint64_t present = (start >= 0 && end > start) ? static_cast<uint64_t>(end - start) : 0;
  total_frames = frame_size == 0 ? 0 : std::min<uint64_t>(present, data_size) / frame_size;
  file.seekg(data_start);
}

WavReader::~WavReader() = default;  // the stream closes the file

std::vector<float> WavReader::read(size_t max_frames) {
  const uint64_t n = std::min<uint64_t>(total_frames - frames_read, max_frames);
  if (n == 0) return {};
  const size_t width = static_cast<size_t>(bits_per_sample / 8);
  const size_t frame_size = width * static_cast<size_t>(channels);
  std::vector<unsigned char> bytes(static_cast<size_t>(n) * frame_size);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const size_t m = static_cast<size_t>(file.gcount()) / frame_size;
  if (m == 0) return {};
  if (!is_float && bits_per_sample != 8 && bits_per_sample != 16 && bits_per_sample != 24 &&
      bits_per_sample != 32) {
    throw ConfigError("unsupported WAV bit depth: " + std::to_string(bits_per_sample));
  }

  std::vector<float> out(m);
  const unsigned char* p = bytes.data();
  if (is_float) {
    if (bits_per_sample == 32) {
      mix_down(p, m, channels, width, float32, out.data());
    } else {
      mix_down(p, m, channels, width, float64, out.data());
    }
  } else {
    switch (bits_per_sample) {
      case 8:
        mix_down(p, m, channels, width, pcm8, out.data());
        break;
      case 16:
        mix_down(p, m, channels, width, pcm16, out.data());
        break;
      case 24:
        mix_down(p, m, channels, width, pcm24, out.data());
        break;
      default:
        mix_down(p, m, channels, width, pcm32, out.data());
        break;
    }
  }
  frames_read += m;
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
  data.samples.reserve(static_cast<size_t>(reader.total_frames));
  for (;;) {
    const std::vector<float> block = reader.read(65536);
    if (block.empty()) break;
    data.samples.insert(data.samples.end(), block.begin(), block.end());
  }
  return data;
}

}  // namespace velkor::audio

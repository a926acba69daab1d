#pragma once
// Hand-made RIFF/WAVE byte images for what real tools never write: odd-sized chunks before
// fmt, data before fmt, lying size fields, truncated headers, odd bit depths, compressed
// format tags. All fields are little-endian. Also the seed corpus of the WAV reader fuzzer.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkor::test {

// Appends little-endian fields to a byte string.
class Bytes {
 public:
  Bytes& u8(uint8_t v);
  Bytes& u16(uint16_t v);
  Bytes& u32(uint32_t v);
  Bytes& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
  Bytes& i24(int32_t v);  // the low 3 bytes of v
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Bytes& f32(float v);
  Bytes& f64(double v);
  Bytes& text(const std::string& s);
  const std::string& str() const { return bytes_; }
  operator const std::string&() const { return bytes_; }

 private:
  std::string bytes_;
};

// The 16 bytes of a plain fmt chunk body; block align and byte rate follow from the rest.
std::string fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
// The 40 bytes of an extensible fmt chunk body (tag 0xFFFE) whose sub-format GUID starts
// with sub_tag (1 = PCM, 3 = IEEE float) and continues with the standard KSDATAFORMAT tail.
std::string fmt_extensible_body(uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t bits);
// id, the body's length, the body, and a pad byte when the length is odd.
std::string chunk(const std::string& id, const std::string& body);
// id, a size field of declared_size whatever the body holds, the body, no pad byte.
std::string chunk_sized(const std::string& id, uint32_t declared_size, const std::string& body);
// "RIFF", the correct RIFF size, "WAVE", then the chunks.
std::string riff_wave(const std::string& chunks);
// A plain file: one fmt chunk and one data chunk.
std::string simple_wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                       const std::string& data);

void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);

// Named byte images covering the reader's paths, good and bad, for the fuzzer's corpus.
std::vector<std::pair<std::string, std::string>> wav_seed_corpus();

}  // namespace velkor::test

/*
 * Builds WAV files as byte strings from small pieces. Bytes appends fields through u8, so the byte
 * order doesn't depend on the machine. The fmt bodies are wrapped by chunk or chunk_sized, and
 * riff_wave puts the outer header around the joined chunks. Sizes are taken from the finished
 * strings, so inner parts must be complete first. The seed corpus combines these builders into
 * valid and deliberately broken files.
 */
#include "tests/support/wav_fixtures.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velkor::test {

Bytes& Bytes::u8(uint8_t v) {
  bytes_.push_back(static_cast<char>(v));
  return *this;
}

// Low byte first: 0x1234 is stored as 34 12. The wider fields are built on this order.
Bytes& Bytes::u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }

Bytes& Bytes::u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }

Bytes& Bytes::i24(int32_t v) {
  // Unsigned, so the shifts work on the two's complement bits: -8388608 has the low bytes 0x800000
  // and is stored as 00 00 80.
  const uint32_t u = static_cast<uint32_t>(v);
  return u8(u & 0xFF).u8((u >> 8) & 0xFF).u8((u >> 16) & 0xFF);
}

Bytes& Bytes::f32(float v) {
  uint32_t u;
  // Copies the bit pattern; a cast would convert the value to an integer.
  std::memcpy(&u, &v, sizeof u);
  return u32(u);
}

Bytes& Bytes::f64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u32(static_cast<uint32_t>(u)).u32(static_cast<uint32_t>(u >> 32));
}

Bytes& Bytes::text(const std::string& s) {
  bytes_ += s;
  return *this;
}

std::string fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, and at a rate of 18000 the
  // byte rate is 72000.
  const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  return Bytes().u16(tag).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
}

std::string fmt_extensible_body(uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // GUID {000000xx-0000-0010-8000-00aa00389b71} as stored in a file.
  static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  Bytes b;
  b.text(fmt_body(0xFFFE, channels, rate, bits));
  // 22 counts the bytes after this field: 2 for the valid bits, 4 for the speaker mask and 16 for
  // the GUID. The mask is front centre for one channel, else front left and right.
  b.u16(22).u16(bits).u32(channels == 1 ? 0x4 : 0x3).u16(sub_tag);
  b.text(std::string(reinterpret_cast<const char*>(tail), sizeof tail));
  return b;
}

std::string chunk(const std::string& id, const std::string& body) {
  std::string out = chunk_sized(id, static_cast<uint32_t>(body.size()), body);
  // The pad byte isn't counted in the size field: a body of 3 bytes declares 3 but takes up 4.
  if (body.size() % 2 == 1) out.push_back('\0');
  return out;
}

std::string chunk_sized(const std::string& id, uint32_t declared_size, const std::string& body) {
  if (id.size() != 4) throw std::invalid_argument("chunk id must have 4 characters");
  return Bytes().text(id).u32(declared_size).text(body);
}

std::string riff_wave(const std::string& chunks) {
  return Bytes()
      .text("RIFF")
      .u32(static_cast<uint32_t>(4 + chunks.size()))
      .text("WAVE")
      .text(chunks);
}

std::string simple_wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                       const std::string& data) {
  return riff_wave(chunk("fmt ", fmt_body(tag, channels, rate, bits)) + chunk("data", data));
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, std::string>> wav_seed_corpus() {
  const uint32_t r = 18000;
  const std::string pcm16 = Bytes().i16(-32768).i16(0).i16(32767).i16(1234);
  const std::string f32 = Bytes().f32(0.5f).f32(-0.5f).f32(0.25f).f32(1.5f);
  const std::string f64 = Bytes().f64(0.1).f64(-0.3).f64(1e-3);
  // The body has 8 + 4 + 3 = 15 bytes, so chunk adds a pad byte that a reader must skip to find
  // fmt.
  const std::string list_odd = chunk("LIST", Bytes().text("INFOISFT").u32(3).text("abc"));
  // The truncated entry stops inside the fmt body, which spans bytes 20 to 35 of the file.
  // data_size_zero declares 0 with 16 bytes following, and data_size_large declares far more than
  // its 8.
  return {
      {"pcm8", simple_wav(1, 1, r, 8, Bytes().u8(0).u8(128).u8(255))},
      {"pcm16_stereo", simple_wav(1, 2, r, 16, pcm16)},
      {"pcm24", simple_wav(1, 1, r, 24, Bytes().i24(-8388608).i24(8388607).i24(5))},
      {"pcm32", simple_wav(1, 1, r, 32, Bytes().i32(INT32_MIN).i32(INT32_MAX))},
      {"float32", simple_wav(3, 1, r, 32, f32)},
      {"float64", simple_wav(3, 1, r, 64, f64)},
      {"extensible_pcm",
       riff_wave(chunk("fmt ", fmt_extensible_body(1, 2, r, 16)) + chunk("data", pcm16))},
      {"extensible_float",
       riff_wave(chunk("fmt ", fmt_extensible_body(3, 1, r, 32)) + chunk("data", f32))},
      {"list_before_fmt",
       riff_wave(list_odd + chunk("fmt ", fmt_body(1, 1, r, 16)) + chunk("data", pcm16))},
      {"data_before_fmt", riff_wave(chunk("data", pcm16) + chunk("fmt ", fmt_body(1, 1, r, 16)))},
      {"data_size_zero",
       riff_wave(chunk("fmt ", fmt_body(3, 1, r, 32)) + chunk_sized("data", 0, f32))},
      {"data_size_large",
       riff_wave(chunk("fmt ", fmt_body(1, 2, r, 16)) + chunk_sized("data", 0x7FFFFFF0, pcm16))},
      {"pcm12", simple_wav(1, 1, r, 12, Bytes().i16(0x100).i16(-16))},
      {"compressed", simple_wav(0x55, 1, r, 16, pcm16)},
      {"truncated", simple_wav(1, 1, r, 16, pcm16).substr(0, 30)},
  };
}

}  // namespace velkor::test

/*
 * Checks WavReader, WavWriter, read_wav and write_wav against files from sox and libsndfile,
 * hand-built headers and pipes. Files from the tools are decoded twice, by the reader and by a
 * Python script, and the samples must agree exactly after the same mono mix. Hand-built bytes pin
 * the conversions, the walk over chunks, the size limits and the error texts, and many of them go
 * through a pipe too, where the outcome must equal that of the file. The writer's output is
 * compared byte for byte with a separately built header and raw floats. Files go to a scratch
 * directory that the fixture makes and removes around each test.
 */
#include "velkor/audio/wav.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/log_capture.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/wav_fixtures.hpp"
#include "velkor/errors.hpp"

namespace velkor::audio {
namespace {

using test::Bytes;
using test::chunk;
using test::chunk_sized;
using test::fmt_body;
using test::fmt_extensible_body;
using test::read_bytes;
using test::riff_wave;
using test::simple_wav;
using test::write_bytes;

constexpr uint32_t kRate = 18000;

// A fresh directory for one test's files, removed afterwards.
class WavTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and not
  // a pointer to a literal. A fatal failure here keeps the test body from running.
  void SetUp() override {
    char pattern[] = "/tmp/velkor-wav-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes everything below the directory, so the .log and .ref files that the tool runs leave
  // beside the WAVs need no clean-up of their own.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // Writes bytes to a file of the scratch directory and returns its path.
  std::string fixture(const std::string& bytes, const std::string& name = "f.wav") const {
    // With the default name each call overwrites the previous fixture. That suits a loop over
    // cases, but two fixtures that must exist at the same time need different names.
    const std::string path = file(name);
    write_bytes(path, bytes);
    return path;
  }

  std::string dir_;
};

// Reads a little-endian field from its highest byte down: 24 00 00 00 in hex gives 0x24, which is
// 36. at() throws on a file that is too short, so a bad offset cannot yield a stray value.
uint32_t u32_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

uint16_t u16_at(const std::string& bytes, size_t offset) {
  // The casts to unsigned char prevent sign extension: bytes FE FF must give 0xFFFE, whereas a
  // negative char would set all the upper bits.
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                               (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

// Collects blocks until one comes back empty, the reader's sign for the end. The block size must
// be above zero, because read(0) is empty as well and would end the loop before the first frame.
std::vector<float> read_all(WavReader& reader, size_t block) {
  std::vector<float> out;
  for (;;) {
    const std::vector<float> b = reader.read(block);
    if (b.empty()) return out;
    out.insert(out.end(), b.begin(), b.end());
  }
}

std::vector<float> read_file(const std::string& path) {
  WavReader reader(path);
  return read_all(reader, 4096);
}

// Turns a throwing call into a string, so that one comparison checks both that a ConfigError came
// and what it says. A normal return gives a marker that no expected message equals; other
// exceptions pass through and fail the test.
template <typename F>
std::string config_error(F&& f) {
  try {
    f();
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "(no ConfigError)";
}

// Runs a command line through the shell; its output goes to a log file that the failure
// message shows.
void run(const std::string& command, const std::string& log) {
  // Standard output is redirected first and standard error then follows it into the log; the other
  // way round, errors would miss the file. Nothing is quoted, so the paths must hold no spaces or
  // shell characters.
  const int status = std::system((command + " >" + log + " 2>&1").c_str());
  // A fatal assertion returns from this helper only. The caller goes on, so a failed tool is
  // usually followed by further failures about the file it did not write.
  ASSERT_EQ(status, 0) << command << "\n" << read_bytes(log);
}

// libsndfile's own decoding of a file: rate, channel count and interleaved float64 samples.
struct Reference {
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::vector<double> samples;
};

Reference decode_with_soundfile(const std::string& wav, const std::string& scratch) {
  const std::string out = scratch + ".ref";
  run(test::python3() + " " + test::source_dir() + "/tests/audio/wav_reference.py decode " + wav +
          " " + out,
      scratch + ".log");
  const std::string bytes = read_bytes(out);
  Reference ref;
  // Both header fields are read before the size is used below: a dump shorter than 8 bytes throws
  // here, ahead of a subtraction that would wrap around.
  ref.rate = u32_at(bytes, 0);
  ref.channels = u32_at(bytes, 4);
  // Eight header bytes, then eight per sample: a dump of 48 bytes holds five samples.
  ref.samples.resize((bytes.size() - 8) / 8);
  // Copies the doubles in the machine's own byte order. memcpy is used because the string's
  // storage may not be read through a double pointer.
  std::memcpy(ref.samples.data(), bytes.data() + 8, ref.samples.size() * 8);
  return ref;
}

// The mono signal the receiver should see: every channel value as a float, their mean taken
// in double precision and rounded to float once.
std::vector<float> mono_mix(const Reference& ref) {
  // The length counts frames, not samples: six interleaved stereo values give three. A channel
  // count of zero would divide by zero, so callers check the count first.
  std::vector<float> out(ref.samples.size() / ref.channels);
  for (size_t f = 0; f < out.size(); ++f) {
    double sum = 0.0;
    for (size_t c = 0; c < ref.channels; ++c) {
      // Each value is rounded to float before the sum, and the mean once more after it. The order
      // matters because the results are compared exactly: averaging the float64 values directly
      // could differ in the last bit.
      sum += static_cast<double>(static_cast<float>(ref.samples[f * ref.channels + c]));
    }
    out[f] = static_cast<float>(sum / ref.channels);
  }
  return out;
}

// ---- files written by sox and libsndfile ------------------------------------------------

struct ToolCase {
  // Serves as the file stem and as the gtest parameter name, so it must be unique and made of
  // letters, digits and underscores only.
  std::string name;
  std::string command;  // %s is replaced by the output path
  uint16_t tag;         // format tag at offset 20
  uint16_t sub_tag;     // first two bytes of the sub-format GUID for tag 0xFFFE, else 0
  int channels;
  int bits;
  bool is_float;
};

// -R makes sox's noise the same on each run. 0.3 s at 18000 Hz is 5400 frames, well above the 1000
// that the test asks for.
std::string sox(const std::string& format) {
  return "sox -R -V1 -n -r 18000 " + format + " %s synth 0.3 whitenoise sine 300 vol 1.5";
}

// No sample rate is passed, yet the test expects kRate from these files too, so the rate the
// script writes has to stay equal to kRate.
std::string soundfile(const std::string& format, const std::string& subtype, int channels) {
  return test::python3() + " " + test::source_dir() + "/tests/audio/wav_reference.py write %s " +
         format + " " + subtype + " " + std::to_string(channels) + " 4999 7";
}

// Each row also states the header that the tool is expected to write. If a tool switches to
// another layout, the tag check fails, instead of a header form quietly dropping out of the
// coverage.
const ToolCase kToolCases[] = {
    // sox writes the plain header up to 16 bits and the extensible one above, float with an
    // 18-byte fmt chunk and a fact chunk.
    {"sox_u8_mono", sox("-c 1 -b 8 -e unsigned-integer"), 1, 0, 1, 8, false},
    {"sox_u8_stereo", sox("-c 2 -b 8 -e unsigned-integer"), 1, 0, 2, 8, false},
    {"sox_s16_mono", sox("-c 1 -b 16 -e signed-integer"), 1, 0, 1, 16, false},
    {"sox_s16_stereo", sox("-c 2 -b 16 -e signed-integer"), 1, 0, 2, 16, false},
    {"sox_s24_mono", sox("-c 1 -b 24 -e signed-integer"), 0xFFFE, 1, 1, 24, false},
    {"sox_s24_stereo", sox("-c 2 -b 24 -e signed-integer"), 0xFFFE, 1, 2, 24, false},
    {"sox_s32_mono", sox("-c 1 -b 32 -e signed-integer"), 0xFFFE, 1, 1, 32, false},
    {"sox_s32_stereo", sox("-c 2 -b 32 -e signed-integer"), 0xFFFE, 1, 2, 32, false},
    {"sox_f32_mono", sox("-c 1 -b 32 -e floating-point"), 3, 0, 1, 32, true},
    {"sox_f32_stereo", sox("-c 2 -b 32 -e floating-point"), 3, 0, 2, 32, true},
    {"sox_f64_mono", sox("-c 1 -b 64 -e floating-point"), 3, 0, 1, 64, true},
    {"sox_f64_stereo", sox("-c 2 -b 64 -e floating-point"), 3, 0, 2, 64, true},
    // libsndfile: float64 values that use the whole mantissa, and the extensible header
    // forced for every encoding, also for narrow one-channel data.
    {"sf_f64_mono", soundfile("WAV", "DOUBLE", 1), 3, 0, 1, 64, true},
    {"sf_f64_stereo", soundfile("WAV", "DOUBLE", 2), 3, 0, 2, 64, true},
    {"sf_ext_u8_mono", soundfile("WAVEX", "PCM_U8", 1), 0xFFFE, 1, 1, 8, false},
    {"sf_ext_s16_mono", soundfile("WAVEX", "PCM_16", 1), 0xFFFE, 1, 1, 16, false},
    {"sf_ext_s16_stereo", soundfile("WAVEX", "PCM_16", 2), 0xFFFE, 1, 2, 16, false},
    {"sf_ext_s24_stereo", soundfile("WAVEX", "PCM_24", 2), 0xFFFE, 1, 2, 24, false},
    {"sf_ext_s32_mono", soundfile("WAVEX", "PCM_32", 1), 0xFFFE, 1, 1, 32, false},
    {"sf_ext_f32_mono", soundfile("WAVEX", "FLOAT", 1), 0xFFFE, 3, 1, 32, true},
    {"sf_ext_f32_stereo", soundfile("WAVEX", "FLOAT", 2), 0xFFFE, 3, 2, 32, true},
    {"sf_ext_f64_mono", soundfile("WAVEX", "DOUBLE", 1), 0xFFFE, 3, 1, 64, true},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ToolCase.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class WavToolFiles : public WavTest, public ::testing::WithParamInterface<ToolCase> {};

// The tool writes a file, its header is checked, the script decodes it, and the reader's blocks
// must equal the mix of that decoding.
TEST_P(WavToolFiles, ReadAsTheToolDecodesThem) {
  const ToolCase& c = GetParam();
  const std::string path = file(c.name + ".wav");
  std::string command = c.command;
  // Only the first %s is replaced, and there must be one: with none, find returns npos and replace
  // throws.
  command.replace(command.find("%s"), 2, path);
  run(command, file(c.name + ".log"));

  const std::string bytes = read_bytes(path);
  // The fixed offsets below hold only when fmt is the first chunk. Its id is then at byte 12, its
  // size at 16 and its body at 20, which puts the sub-format, 24 bytes into the body, at 44.
  ASSERT_EQ(bytes.substr(12, 4), "fmt ");
  ASSERT_EQ(u16_at(bytes, 20), c.tag);
  if (c.tag == 0xFFFE) {
    ASSERT_EQ(u32_at(bytes, 16), 40u);
    ASSERT_EQ(u16_at(bytes, 44), c.sub_tag);
  }

  const Reference ref = decode_with_soundfile(path, file(c.name));
  // This has to come before mono_mix, which divides by the channel count.
  ASSERT_EQ(ref.channels, static_cast<uint32_t>(c.channels));
  const std::vector<float> expected = mono_mix(ref);
  // Guards against a vacuous pass: with an empty decoding, the comparisons below would hold for a
  // reader that returns nothing.
  ASSERT_GT(expected.size(), 1000u);

  WavReader reader(path);
  EXPECT_EQ(reader.sample_rate, kRate);
  EXPECT_EQ(reader.channels, c.channels);
  EXPECT_EQ(reader.bits_per_sample, c.bits);
  EXPECT_EQ(reader.is_float, c.is_float);
  EXPECT_EQ(reader.total_frames, expected.size());
  // For a sox file of 5400 frames these are five blocks of 1000 and one of 400, so a position lost
  // between two reads would show as shifted samples.
  const std::vector<float> got = read_all(reader, 1000);  // several blocks, the last one short
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Exact equality, with no tolerance, since the reference is rounded in the same steps. ASSERT
    // stops at the first wrong frame rather than printing thousands.
    ASSERT_EQ(got[i], expected[i]) << "frame " << i;
  }
  EXPECT_EQ(reader.frames_read, expected.size());
  // Reading on after the end must give an empty block again, not an error.
  EXPECT_TRUE(reader.read(1000).empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, WavToolFiles, ::testing::ValuesIn(kToolCases),
                         [](const auto& info) { return info.param.name; });

// ---- hand-made files --------------------------------------------------------------------

TEST_F(WavTest, ConversionsAtTheEdgesOfEachEncoding) {
  // Integers are divided by half their range, so 16-bit -32768 becomes -1 while 32767 stays just
  // below 1. Eight-bit data is unsigned and centred on 128: 255 gives 127/128 = 0.9921875 and 129
  // gives 1/128. Float data is neither scaled nor clipped, and a double beyond float's range
  // becomes infinity.
  const struct {
    std::string data;
    uint16_t tag, channels, bits;
    std::vector<float> expected;
  } cases[] = {
      {Bytes().u8(0).u8(128).u8(255).u8(129), 1, 1, 8, {-1.0f, 0.0f, 0.9921875f, 0.0078125f}},
      {Bytes().i16(-32768).i16(32767).i16(-1), 1, 1, 16, {-1.0f, 32767 / 32768.0f, -1 / 32768.0f}},
      {Bytes().i24(-8388608).i24(8388607).i24(-1),
       1,
       1,
       24,
       {-1.0f, 8388607 / 8388608.0f, -1 / 8388608.0f}},
      // 2^31 - 1 rounds to 2^31 in single precision before scaling.
      {Bytes().i32(INT32_MIN).i32(INT32_MAX).i32(-256), 1, 1, 32, {-1.0f, 1.0f, -0x1p-23f}},
      {Bytes().f32(1.5f).f32(-2.0f).f32(1e-30f), 3, 1, 32, {1.5f, -2.0f, 1e-30f}},
      {Bytes().f64(0.1).f64(-1e300).f64(1.0 + 1e-12),
       3,
       1,
       64,
       {0.1f, -std::numeric_limits<float>::infinity(), 1.0f}},
      // Two channels, averaged: 0.5 and -0.5 give 0.0.
      {Bytes().f32(0.5f).f32(-0.5f).f32(1.0f).f32(0.25f), 3, 2, 32, {0.0f, 0.625f}},
      {Bytes().i16(-32768).i16(-32768).i16(16384).i16(0), 1, 2, 16, {-1.0f, 0.25f}},
      // Three channels summed in double precision: 1 + 2^-24 + 2^-24 keeps both small
      // terms (a float sum would drop them and give 0x3EAAAAAB).
      {Bytes().f32(1.0f).f32(0x1p-24f).f32(0x1p-24f), 3, 3, 32, {0.33333337306976318f}},
  };
  for (const auto& c : cases) {
    const std::string path = fixture(simple_wav(c.tag, c.channels, kRate, c.bits, c.data));
    // read_file's reader is destroyed before the next case overwrites the same fixture.
    EXPECT_EQ(read_file(path), c.expected) << "tag " << c.tag << ", " << c.bits << " bits";
  }
}

TEST_F(WavTest, ExtensibleHeaderReadsAsThePlainOne) {
  // The same sample bytes are read under a plain and an extensible header. Each set holds four
  // values in two channels, so two mono frames.
  const std::string pcm = Bytes().i16(-32768).i16(5).i16(32767).i16(-7);
  const std::string flt = Bytes().f32(0.5f).f32(-0.25f).f32(2.0f).f32(-3.0f);
  const std::vector<float> pcm_plain = read_file(fixture(simple_wav(1, 2, kRate, 16, pcm), "a"));
  const std::vector<float> flt_plain = read_file(fixture(simple_wav(3, 2, kRate, 32, flt), "b"));
  // Without these size checks, two empty results would compare equal and prove nothing.
  ASSERT_EQ(pcm_plain.size(), 2u);
  ASSERT_EQ(flt_plain.size(), 2u);
  EXPECT_EQ(read_file(fixture(
                riff_wave(chunk("fmt ", fmt_extensible_body(1, 2, kRate, 16)) + chunk("data", pcm)),
                "c")),
            pcm_plain);
  EXPECT_EQ(read_file(fixture(
                riff_wave(chunk("fmt ", fmt_extensible_body(3, 2, kRate, 32)) + chunk("data", flt)),
                "d")),
            flt_plain);
}

TEST_F(WavTest, ChunksAroundFmtAndData) {
  const std::string samples = Bytes().i16(100).i16(-200).i16(300);
  const std::vector<float> expected = {100 / 32768.0f, -200 / 32768.0f, 300 / 32768.0f};
  // This is the format that has to win in each case built on it; the overridden one claims 8000 Hz
  // float64 stereo, so taking the wrong one shows in the rate, the count and the samples.
  const std::string fmt = chunk("fmt ", fmt_body(1, 1, kRate, 16));
  // Both extra bodies have odd lengths. RIFF puts a pad byte after such a body without counting it
  // in the size, so a reader that steps by the size alone looks for the next id one byte early.
  const std::string list = chunk("LIST", Bytes().text("INFOISFT").u32(3).text("abc"));  // 15 bytes
  const std::string junk = chunk("junk", "x");                                          // 1 byte
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"odd LIST and junk before fmt", riff_wave(list + junk + fmt + chunk("data", samples))},
      {"odd chunk between fmt and data", riff_wave(fmt + junk + chunk("data", samples))},
      {"chunk after data is not counted",
       riff_wave(fmt + chunk("data", samples) + chunk("LIST", Bytes().text("INFO").u32(0)))},
      {"later fmt overrides an earlier one",
       riff_wave(chunk("fmt ", fmt_body(3, 2, 8000, 64)) + fmt + chunk("data", samples))},
      // Odd-sized and over-long fmt chunks are stepped over whole, with the pad byte.
      {"fmt of 17 bytes",
       riff_wave(chunk("fmt ", fmt_body(1, 1, kRate, 16) + "z") + chunk("data", samples))},
      {"extensible fmt of 43 bytes",
       riff_wave(chunk("fmt ", fmt_extensible_body(1, 1, kRate, 16) + "zzz") +
                 chunk("data", samples))},
  };
  for (const auto& c : cases) {
    WavReader reader(fixture(c.bytes));
    EXPECT_EQ(reader.sample_rate, kRate) << c.name;
    EXPECT_EQ(reader.total_frames, 3u) << c.name;
    // Three frames in blocks of two also cover a short last block after a data chunk at an unusual
    // offset.
    EXPECT_EQ(read_all(reader, 2), expected) << c.name;
  }
}

TEST_F(WavTest, DataSizeFieldIsBoundedByTheFile) {
  const std::string fmt = chunk("fmt ", fmt_body(1, 2, kRate, 16));
  // A frame is two channels of two bytes, so these 12 bytes are three frames. Two stray bytes make
  // 14, still three whole frames, and a declared size of 9 covers only two.
  const std::string frames = Bytes().i16(2).i16(4).i16(6).i16(8).i16(10).i16(12);  // 3 frames
  const struct {
    std::string name;
    std::string bytes;
    uint64_t frames;
  } cases[] = {
      // A writer that never closed leaves 0: nothing is read, whatever follows.
      {"size 0", riff_wave(fmt + chunk_sized("data", 0, frames)), 0},
      {"size larger than the file", riff_wave(fmt + chunk_sized("data", 0xFFFFFFF0u, frames)), 3},
      {"trailing partial frame dropped",
       riff_wave(fmt + chunk_sized("data", 0xFFFFFFF0u, frames + "\x01\x02")), 3},
      {"size shorter than the bytes", riff_wave(fmt + chunk_sized("data", 9, frames)), 2},
  };
  for (const auto& c : cases) {
    WavReader reader(fixture(c.bytes));
    EXPECT_EQ(reader.total_frames, c.frames) << c.name;
    // The announced count and the frames delivered must agree; a count taken from the size field
    // alone would promise data that is not there.
    EXPECT_EQ(read_all(reader, 100).size(), c.frames) << c.name;
  }
}

TEST_F(WavTest, ReadOfZeroFramesLeavesTheReaderAlone) {
  WavReader reader(fixture(simple_wav(1, 1, kRate, 16, Bytes().i16(1).i16(2))));
  // An empty result usually means the end of the data, but here it does not: the next read still
  // has to return the first frame.
  EXPECT_TRUE(reader.read(0).empty());
  EXPECT_EQ(reader.frames_read, 0u);
  EXPECT_EQ(reader.read(1), std::vector<float>{1 / 32768.0f});
  EXPECT_EQ(reader.frames_read, 1u);
}

TEST_F(WavTest, TwelveBitPcmIsRefusedAtOpening) {
  // With frames or without: an empty data chunk must not pass for a file with no audio.
  const std::string with_frames = fixture(simple_wav(1, 1, kRate, 12, Bytes().i16(16).i16(32)));
  EXPECT_EQ(config_error([&] { WavReader reader(with_frames); }),
            "unsupported WAV PCM bit depth: 12 in " + with_frames);
  const std::string empty = fixture(simple_wav(1, 1, kRate, 12, ""), "empty.wav");
  EXPECT_EQ(config_error([&] { WavReader reader(empty); }),
            "unsupported WAV PCM bit depth: 12 in " + empty);
}

TEST_F(WavTest, OpeningFailures) {
  const std::string pcm = Bytes().i16(1).i16(2);
  // 48 bytes: the RIFF header takes 12, the fmt chunk 24, the data header 8 and the samples 4. A
  // cut at 30 therefore falls inside the fmt fields, and one at 36 right behind them.
  const std::string good = simple_wav(1, 1, kRate, 16, pcm);
  // Every case is written to this one path, so the messages below can be built once before the
  // table.
  const std::string path = file("f.wav");
  // Also the answer when the chunk walk gets out of step: where the pad byte is left out, the f of
  // "fmt " is skipped in its place, and no known id is found after that.
  const std::string missing = "WAV is missing a fmt or data chunk: " + path;
  // Given for any format tag other than 1 or 3, where an extensible header counts by its
  // sub-format.
  const std::string compressed = "unsupported WAV encoding (compressed audio) in " + path;
  // In the extensible case the sub-format starts at byte 44, so a cut at 50 leaves six of its 16
  // bytes. That must be reported as truncated, not as an unknown encoding.
  const std::string truncated = "WAV header is truncated: " + path;
  const std::string flt = Bytes().f32(0.5f).f32(-0.5f);
  // Most messages name the path; those about the float bit depth do not.
  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty file", "", "not a RIFF file: " + path},
      {"3 bytes", good.substr(0, 3), "not a RIFF file: " + path},
      {"RIFX", "RIFX" + good.substr(4), "not a RIFF file: " + path},
      {"no form type", good.substr(0, 8), "not a WAVE file: " + path},
      {"11 bytes", good.substr(0, 11), "not a WAVE file: " + path},
      {"AVI form", good.substr(0, 8) + "AVI " + good.substr(12), "not a WAVE file: " + path},
      {"no chunks", good.substr(0, 12), missing},
      // A header cut inside the fmt fields says so, whatever the half-read fields hold.
      {"cut inside fmt", good.substr(0, 30), truncated},
      {"float cut inside fmt", simple_wav(3, 1, kRate, 32, flt).substr(0, 30), truncated},
      {"extensible cut inside the sub-format",
       riff_wave(chunk("fmt ", fmt_extensible_body(3, 1, kRate, 32)) + chunk("data", flt))
           .substr(0, 50),
       truncated},
      {"cut after fmt", good.substr(0, 36), missing},
      {"data before fmt", riff_wave(chunk("data", pcm) + chunk("fmt ", fmt_body(1, 1, kRate, 16))),
       missing},
      {"no data", riff_wave(chunk("fmt ", fmt_body(1, 1, kRate, 16)) + chunk("LIST", "abcd")),
       missing},
      {"no fmt", riff_wave(chunk("LIST", "abcd") + chunk("data", pcm)), missing},
      {"odd chunk without its pad byte",
       riff_wave(chunk_sized("junk", 1, "x") + chunk("fmt ", fmt_body(1, 1, kRate, 16)) +
                 chunk("data", pcm)),
       missing},
      {"tag 0", simple_wav(0, 1, kRate, 16, pcm), compressed},
      {"ADPCM", simple_wav(2, 1, kRate, 4, pcm), compressed},
      {"A-law", simple_wav(6, 1, kRate, 8, pcm), compressed},
      {"mu-law", simple_wav(7, 1, kRate, 8, pcm), compressed},
      {"MP3", simple_wav(0x55, 1, kRate, 0, pcm), compressed},
      {"extensible ADPCM",
       riff_wave(chunk("fmt ", fmt_extensible_body(2, 1, kRate, 4)) + chunk("data", pcm)),
       compressed},
      // An extensible tag in a chunk too short for the sub-format stays unresolved.
      {"extensible fmt of 18 bytes",
       riff_wave(chunk("fmt ", fmt_body(0xFFFE, 1, kRate, 16) + Bytes().u16(0).str()) +
                 chunk("data", pcm)),
       compressed},
      {"float of 16 bits", simple_wav(3, 1, kRate, 16, pcm), "unsupported WAV float bit depth: 16"},
      {"float of 24 bits", simple_wav(3, 1, kRate, 24, pcm), "unsupported WAV float bit depth: 24"},
      {"extensible float of 8 bits",
       riff_wave(chunk("fmt ", fmt_extensible_body(3, 1, kRate, 8)) + chunk("data", pcm)),
       "unsupported WAV float bit depth: 8"},
  };
  for (const auto& c : cases) {
    write_bytes(path, c.bytes);
    EXPECT_EQ(config_error([&] { WavReader reader(path); }), c.message) << c.name;
  }
  // Tested apart from the table, since the loop creates its file for each case and this one must
  // not exist.
  const std::string absent = file("absent.wav");
  EXPECT_EQ(config_error([&] { WavReader reader(absent); }),
            "cannot open WAV for reading: " + absent);
}

TEST_F(WavTest, TruncatedDataHeaderOpensEmpty) {
  const std::string good = simple_wav(1, 1, kRate, 16, Bytes().i16(1).i16(2));
  // The data id alone, at bytes 36 to 39, is enough to open the file; a cut at 36, before the id,
  // is reported as a missing chunk instead. At 44 the size field says 4 bytes, but none follow, so
  // the count is still 0.
  for (size_t length : {40u, 42u, 44u}) {  // "data" without its size field, part of it, all
    WavReader reader(fixture(good.substr(0, length)));
    EXPECT_EQ(reader.total_frames, 0u) << length;
    EXPECT_TRUE(reader.read(10).empty()) << length;
  }
}

// ---- pipes and short data -----------------------------------------------------------------

// The outcome of reading a whole file: its samples and fields, or the error's text with the
// path taken out (a pipe has another name than the file).
struct ReadOutcome {
  // Empty when the read succeeded. Comparing it along with the other fields means that a file and
  // a pipe must either fail with the same text or deliver the same samples.
  std::string error;
  uint32_t rate = 0;
  uint64_t total_frames = 0;
  std::vector<float> samples;
  bool operator==(const ReadOutcome& o) const {
    return error == o.error && rate == o.rate && total_frames == o.total_frames &&
           samples == o.samples;
  }
};

std::ostream& operator<<(std::ostream& os, const ReadOutcome& r) {
  return os << "{error '" << r.error << "', " << r.rate << " Hz, " << r.total_frames << " of "
            << r.samples.size() << " frames}";
}

ReadOutcome read_outcome(const std::string& path, size_t block) {
  ReadOutcome r;
  try {
    WavReader reader(path);
    // If opening or reading throws, this assignment and the two below are skipped, so a failed
    // outcome keeps its defaults and two failures differ only in their text.
    r.samples = read_all(reader, block);
    r.rate = reader.sample_rate;
    // Taken after the last read, because the end of a pipe, and with it the true count under an
    // oversized data size, shows only once it is reached.
    r.total_frames = reader.total_frames;
  } catch (const ConfigError& e) {
    r.error = e.what();
    const size_t at = r.error.find(path);
    // Only the path may differ between the two sources; replacing it lets the rest of the text be
    // compared literally.
    if (at != std::string::npos) r.error.replace(at, path.size(), "PATH");
  }
  return r;
}

// A pipe that already holds bytes (fewer than the pipe's capacity) and whose writer has
// closed: what `cat file |` hands a reader that opens /dev/stdin.
class FilledPipe {
 public:
  explicit FilledPipe(const std::string& bytes) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    read_end_ = ends[0];
    // All the bytes go in before anyone reads, so they must fit the pipe's buffer: a larger write
    // would wait for a reader that has not started. Closing the write end afterwards is what lets
    // the reader see end of file.
    const ssize_t put = ::write(ends[1], bytes.data(), bytes.size());
    ::close(ends[1]);
    if (put != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("pipe too small");
  }
  ~FilledPipe() { ::close(read_end_); }
  // A copy would close the same descriptor a second time, possibly after the number had been
  // reused for another file.
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;

  // Opening this path gives the reader a descriptor of its own, so its close leaves read_end_
  // alone. The bytes are shared, though: what one reader takes is gone, so each read needs a fresh
  // FilledPipe, which must be alive when the path is opened.
  std::string path() const { return "/proc/self/fd/" + std::to_string(read_end_); }

 private:
  int read_end_ = -1;
};

TEST_F(WavTest, PipeReadsAsTheFileDoes) {
  // Four frames of two bytes. A data size of 5 leaves two whole frames, and a size of 100 over
  // nine bytes leaves four.
  const std::string pcm = Bytes().i16(100).i16(-200).i16(300).i16(-400);
  const std::string fmt = chunk("fmt ", fmt_body(1, 1, kRate, 16));
  // The shared seed inputs come first and the cases that matter to pipes are added to them, so a
  // new seed is checked through a pipe as well.
  std::vector<std::pair<std::string, std::string>> cases = test::wav_seed_corpus();
  cases.insert(
      cases.end(),
      {
          // Chunks that a pipe has to read through, since it cannot seek over them.
          {"odd junk before fmt and between fmt and data",
           riff_wave(chunk("junk", "x") + fmt + chunk("LIST", std::string(5000, 'L')) +
                     chunk("data", pcm))},
          {"long extensible fmt",
           riff_wave(chunk("fmt ", fmt_extensible_body(1, 1, kRate, 16) + "zzz") +
                     chunk("data", pcm))},
          // sox's header on a pipe: float with a fact chunk and stand-in sizes.
          {"stand-in sizes", Bytes().text("RIFF").u32(0x7FFFF024).text("WAVE").str() +
                                 chunk("fmt ", fmt_body(3, 1, kRate, 32) + Bytes().u16(0).str()) +
                                 chunk("fact", Bytes().u32(0x1FFFFC00)) +
                                 chunk_sized("data", 0x7FFFF000, Bytes().f32(0.5f).f32(-0.25f))},
          {"size shorter than the bytes", riff_wave(fmt + chunk_sized("data", 5, pcm))},
          {"cut inside the data", riff_wave(fmt + chunk_sized("data", 100, pcm + "\x01"))},
          {"chunk after the data", riff_wave(fmt + chunk("data", pcm) + chunk("LIST", "abcd"))},
          {"cut in a chunk header", riff_wave(fmt).substr(0, 38)},
      });
  for (const auto& [name, bytes] : cases) {
    // The file's outcome is the reference here; whether it is right in itself is the concern of
    // the tests above.
    const ReadOutcome from_file = read_outcome(fixture(bytes), 3);
    FilledPipe pipe(bytes);
    EXPECT_EQ(read_outcome(pipe.path(), 3), from_file) << name;
  }
}

TEST_F(WavTest, PipeIsReadFrontToBack) {
  const std::vector<float> samples = {0.5f, -0.25f, 0.125f};
  Bytes data;
  for (float v : samples) data.f32(v);
  FilledPipe pipe(simple_wav(3, 1, kRate, 32, data));
  WavReader reader(pipe.path());
  EXPECT_FALSE(reader.seekable);
  // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header make 44, a position the reader
  // has to keep count of itself, since a pipe cannot report one.
  EXPECT_EQ(reader.data_start, 44u);
  EXPECT_EQ(read_all(reader, 2), samples);
  EXPECT_EQ(reader.frames_read, 3u);
}

TEST_F(WavTest, DataEndingBeforeItsSizeIsWarnedOnce) {
  const std::string fmt = chunk("fmt ", fmt_body(1, 2, kRate, 16));
  // Twelve bytes at four per frame. A declared 24 promises six frames, and a declared 16 promises
  // four, of which the stray thirteenth byte completes none.
  const std::string three_frames = Bytes().i16(1).i16(2).i16(3).i16(4).i16(5).i16(6);
  const struct {
    std::string name;
    std::string bytes;
    std::string warning;  // with PATH for the path; empty: none
  } cases[] = {
      {"cut short", riff_wave(fmt + chunk_sized("data", 24, three_frames)),
       "WAV data of PATH ends before the size in its header: 6 frames expected, 3 found"},
      {"cut inside a frame", riff_wave(fmt + chunk_sized("data", 16, three_frames + "\x07")),
       "WAV data of PATH ends before the size in its header: 4 frames expected, 3 found"},
      {"whole", riff_wave(fmt + chunk("data", three_frames)), ""},
      {"more bytes than the size", riff_wave(fmt + chunk_sized("data", 8, three_frames)), ""},
      // Stand-ins of writers that could not seek: the end of the file is the end of the data.
      {"sox stand-in", riff_wave(fmt + chunk_sized("data", 0x7FFFF000, three_frames)), ""},
      {"all ones", riff_wave(fmt + chunk_sized("data", 0xFFFFFFFF, three_frames)), ""},
  };
  for (const auto& c : cases) {
    // Both ways in must warn alike, although the length of a file can be looked up and that of a
    // pipe cannot.
    for (const bool through_pipe : {false, true}) {
      SCOPED_TRACE(c.name + (through_pipe ? " (pipe)" : " (file)"));
      // Made anew in each round and before the reader, so that it holds the messages of this one
      // case only.
      test::LogCapture log(LogLevel::Debug);
      // Also made in the file round, where it goes unused, because it has to outlive the reader
      // that opens its path.
      FilledPipe pipe(c.bytes);
      const std::string path = through_pipe ? pipe.path() : fixture(c.bytes);
      WavReader reader(path);
      read_all(reader, 2);
      EXPECT_TRUE(reader.read(2).empty());  // reading on after the end warns no more
      std::vector<std::string> want;
      if (!c.warning.empty()) {
        want.push_back(c.warning);
        want.back().replace(want.back().find("PATH"), 4, path);
      }
      // Comparing the whole list checks the text and the number of warnings together: a second
      // warning fails as surely as a missing one.
      EXPECT_EQ(log.messages("velkor.audio"), want);
    }
  }
}

TEST_F(WavTest, FailedReadIsAnError) {
  // A directory opens for reading on Linux; reading it fails.
  EXPECT_EQ(config_error([&] { WavReader reader(dir_); }),
            "cannot read WAV: " + dir_ + ": Is a directory");
}

// ---- writer ----------------------------------------------------------------------------

std::string expected_header(uint32_t rate, uint32_t frames) {
  // Spells out the 44 bytes of a mono float32 file. The RIFF size leaves out the first 8 bytes,
  // hence 36 plus the data. For 18000 Hz and five frames the sizes are 56 and 20, and the byte
  // rate is 72000.
  return Bytes()
      .text("RIFF")
      .u32(36 + 4 * frames)
      .text("WAVE")
      .text("fmt ")
      .u32(16)
      .u16(3)
      .u16(1)
      .u32(rate)
      .u32(rate * 4)
      .u16(4)
      .u16(32)
      .text("data")
      .u32(4 * frames);
}

TEST_F(WavTest, WriterProducesTheHeaderAndRawFloats) {
  const std::string path = file("out.wav");
  // Values beyond full scale, an infinity and a negative zero show that the samples are stored as
  // they are, without clipping.
  const std::vector<float> a = {0.5f, -1.5f, 3.0f};
  const std::vector<float> b = {std::numeric_limits<float>::infinity(), -0.0f};
  {
    WavWriter writer(path, 18000);
    writer.write(a.data(), a.size());
    // A write of zero frames between two real ones must leave neither bytes nor a change in the
    // count.
    writer.write(b.data(), 0);
    writer.write(b.data(), b.size());
    EXPECT_EQ(writer.frames_written, 5u);
    // The file may be compared only after this: closing flushes the buffered samples and fills in
    // the header's sizes.
    writer.close();
  }
  Bytes samples;
  for (float v : {0.5f, -1.5f, 3.0f, std::numeric_limits<float>::infinity(), -0.0f}) samples.f32(v);
  // Compared as bytes, not floats, because -0.0f equals 0.0f and a lost sign would go unnoticed.
  EXPECT_EQ(read_bytes(path), expected_header(18000, 5) + samples.str());

  // libsndfile reads it back as written (finite values).
  const Reference ref = decode_with_soundfile(path, file("out"));
  EXPECT_EQ(ref.rate, 18000u);
  EXPECT_EQ(ref.channels, 1u);
  ASSERT_EQ(ref.samples.size(), 5u);
  EXPECT_EQ(ref.samples[1], -1.5);
}

TEST_F(WavTest, WriterClosedWithoutSamples) {
  const std::string path = file("empty.wav");
  const float one = 1.0f;
  WavWriter writer(path, 8000);
  writer.close();
  const std::string bytes = read_bytes(path);
  // A file without samples still gets a complete header, with 36 and 0 as its sizes.
  EXPECT_EQ(bytes, expected_header(8000, 0));
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  // After the first close, another close and a late write are silently ignored; the byte
  // comparison shows that the file was not touched.
  writer.close();
  writer.write(&one, 1);
  EXPECT_EQ(read_bytes(path), bytes);
}

TEST_F(WavTest, WriterDestroyedWithoutCloseFillsTheSizes) {
  const std::string path = file("open.wav");
  // The writer below is a temporary that is destroyed at the end of its statement, so the
  // destructor alone has to flush the samples and fill in the sizes, here 44 and 8.
  const std::vector<float> s = {0.25f, 0.75f};
  { WavWriter(path, 18000).write(s.data(), s.size()); }
  EXPECT_EQ(read_bytes(path), expected_header(18000, 2) + Bytes().f32(0.25f).f32(0.75f).str());
}

TEST_F(WavTest, WriterFailures) {
  // The writer does not create directories, so the open itself fails and the constructor throws.
  const std::string dir_path = file("no-such-dir/out.wav");
  EXPECT_EQ(config_error([&] { WavWriter w(dir_path, 18000); }),
            "cannot open WAV for writing: " + dir_path);

  // /dev/full accepts the open and fails every write that reaches it: a few samples are
  // caught when close() flushes them, a block larger than the stream buffer at once.
  const std::vector<float> small(10, 0.5f);
  // 65536 floats are 262144 bytes, while the ten small samples take only 40 and stay in the buffer
  // until close().
  const std::vector<float> large(1 << 16, 0.5f);
  WavWriter a("/dev/full", 18000);
  a.write(small.data(), small.size());
  EXPECT_EQ(config_error([&] { a.close(); }), "cannot write WAV: /dev/full");
  EXPECT_NO_THROW(a.close());  // already closed

  WavWriter b("/dev/full", 18000);
  // After this failure the writer goes out of scope without a close(), so its destructor must let
  // no exception out: that would end the whole test program.
  EXPECT_EQ(config_error([&] { b.write(large.data(), large.size()); }),
            "cannot write WAV: /dev/full");

  // The whole-file function has to pass the error on, even though so short a signal fails only at
  // its close.
  EXPECT_EQ(config_error([&] { write_wav("/dev/full", small, 18000.0); }),
            "cannot write WAV: /dev/full");
  { WavWriter c("/dev/full", 18000); }  // the destructor's failed close is swallowed
}

TEST_F(WavTest, WriterRefusesMoreFramesThanTheSizesHold) {
  // 2^30 frames (4 GiB) go to /dev/null in 4 MiB blocks; the last frames that fit are
  // accepted and the first one beyond is refused before anything is written.
  const std::vector<float> block(1 << 20, 0.0f);
  // /dev/null takes any amount of data, so the limit is reached without using 4 GiB of disk.
  WavWriter writer("/dev/null", 18000);
  // kMaxFrames is 1073741814, which gives 1023 full blocks of 1048576 frames and a rest of
  // 1048566.
  const uint32_t full_blocks = WavWriter::kMaxFrames / block.size();
  for (uint32_t i = 0; i < full_blocks; ++i) writer.write(block.data(), block.size());
  const size_t rest = WavWriter::kMaxFrames - writer.frames_written;
  writer.write(block.data(), rest);
  EXPECT_EQ(writer.frames_written, WavWriter::kMaxFrames);
  // The ull suffix makes this a 64-bit product. One frame more would add 4 and give 0x100000000,
  // which no longer fits the RIFF size field.
  EXPECT_EQ(36 + 4ull * WavWriter::kMaxFrames, 0xFFFFFFFCull);  // still fits 32 bits
  EXPECT_EQ(config_error([&] { writer.write(block.data(), 1); }),
            "WAV too long for 32-bit sizes: /dev/null");
  // The refused frame must not be counted, so that close() still works with the sizes of what was
  // written.
  EXPECT_EQ(writer.frames_written, WavWriter::kMaxFrames);
  EXPECT_NO_THROW(writer.close());
}

// `tx --modem-wav /dev/stdout | rx --modem-wav /dev/stdin`: the sizes cannot be filled in
// afterwards, so the header carries stand-ins from the start and close() leaves it alone.
TEST_F(WavTest, WriterToAPipePutsStandInSizesThatReadersReadToTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::vector<float> samples = {0.25f, -0.75f, 1.0f};
  {
    // Opening the /proc path makes a second write end. Both have to be closed, this one by the
    // writer and ends[1] by the test, before the read loop below can see end of file.
    WavWriter writer("/proc/self/fd/" + std::to_string(ends[1]), 18000);
    EXPECT_FALSE(writer.seekable);
    // Nobody reads yet: the 44 header bytes and 12 sample bytes wait in the pipe's buffer.
    writer.write(samples.data(), samples.size());
    EXPECT_NO_THROW(writer.close());
  }
  ::close(ends[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(ends[0]);

  Bytes data;
  for (float v : samples) data.f32(v);
  std::string header = expected_header(18000, 0);
  header.replace(4, 4, Bytes().u32(0xFFFFFFFCu).str());  // 36 + the data size
  header.replace(40, 4, Bytes().u32(WavWriter::kUnknownDataSize).str());
  EXPECT_EQ(bytes, header + data.str());

  test::LogCapture log(LogLevel::Debug);
  // The loop above has emptied the first pipe, so the captured bytes go into a new one for the
  // reader.
  FilledPipe pipe(bytes);
  WavReader reader(pipe.path());
  EXPECT_EQ(read_all(reader, 2), samples);
  EXPECT_TRUE(log.messages("velkor.audio").empty());  // a stand-in is no short file
  // libsndfile takes the stand-in the same way.
  const std::string copy = fixture(bytes, "streamed.wav");
  EXPECT_EQ(decode_with_soundfile(copy, file("streamed")).samples.size(), samples.size());
}

// ---- whole-file functions ---------------------------------------------------------------

TEST_F(WavTest, WriteWavAndReadWavRoundTrip) {
  const std::string path = file("round.wav");
  // 150000 samples are two full read blocks and a third of 18928, so the joins between blocks are
  // covered too.
  std::vector<float> samples(150000);  // more than one read block of 65536
  // A peak of 1.25 lies above full scale, so clipping on either side would break the equality
  // below.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.001f * i) * 1.25f;
  write_wav(path, samples, 17999.6);  // rounded to 18000 Hz
  const WavData data = read_wav(path, 18000.0);
  EXPECT_EQ(data.sample_rate, 18000);
  // Exact equality is fair here: the file stores float32, and the mean of a single channel is the
  // value itself.
  EXPECT_EQ(data.samples, samples);

  write_wav(path, {}, 18000.0);
  // The path still held the long file, so this also shows that writing replaces the old content
  // and leaves no tail of it.
  EXPECT_EQ(read_bytes(path), expected_header(18000, 0));
  EXPECT_TRUE(read_wav(path, 18000.0).samples.empty());
}

TEST_F(WavTest, ReadWavChecksTheRate) {
  const std::string path = fixture(simple_wav(1, 1, 8000, 16, Bytes().i16(1)));
  // The file's own rate is reported and nothing is resampled: a mismatch with the expected rate is
  // an error.
  EXPECT_EQ(config_error([&] { read_wav(path, 18000.0); }),
            "WAV sample rate 8000 Hz does not match expected 18000 Hz");
  EXPECT_EQ(config_error([&] { read_wav(path, 7999.5); }), "(no ConfigError)");  // rounds to 8000
  // An expected rate that is not above zero, NaN included, turns the check off, and the caller
  // learns the file's rate from the result.
  for (double any : {0.0, -1.0, std::nan("")}) {
    const WavData data = read_wav(path, any);
    EXPECT_EQ(data.sample_rate, 8000);
    EXPECT_EQ(data.samples, std::vector<float>{1 / 32768.0f});
  }
}

}  // namespace
}  // namespace velkor::audio

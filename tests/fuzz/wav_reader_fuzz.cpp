// libFuzzer target: any byte string, taken as a WAV file, must either open and read to its
// end or fail with ConfigError, without crashing, hanging or reading out of bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "velkor/audio/wav.hpp"
#include "velkor/errors.hpp"

namespace {

// The reader takes a path: the input goes into one in-memory file, reopened through /proc.
const std::string& input_path() {
  static const std::string path = [] {
    const int fd = memfd_create("wav-fuzz-input", 0);
    if (fd < 0) __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

int input_fd() { return std::stoi(input_path().substr(14)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = input_fd();
  if (ftruncate(fd, 0) != 0) __builtin_trap();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
  try {
    velkor::audio::WavReader reader(input_path());
    const uint64_t frame_size =
        static_cast<uint64_t>(reader.channels) * static_cast<uint64_t>(reader.bits_per_sample / 8);
    if (reader.total_frames * frame_size > size) __builtin_trap();  // frames the file lacks
    if (!reader.read(0).empty()) __builtin_trap();
    // Blocks of growing size: 1, 4, 13, ... frames.
    size_t block = 1;
    uint64_t frames = 0;
    for (;;) {
      const std::vector<float> samples = reader.read(block);
      if (samples.empty()) break;
      if (samples.size() > block) __builtin_trap();
      frames += samples.size();
      block = block * 3 + 1;
    }
    if (frames != reader.total_frames || reader.frames_read != frames) __builtin_trap();
  } catch (const velkor::ConfigError&) {
  }
  return 0;
}

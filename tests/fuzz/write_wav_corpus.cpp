// Writes the WAV reader fuzzer's seed corpus (the hand-made fixtures) into SEED_DIR and
// prepares an empty WORK_DIR for the inputs the fuzzer finds.
//   write_wav_corpus SEED_DIR WORK_DIR
#include <filesystem>
#include <iostream>

#include "tests/support/wav_fixtures.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_wav_corpus SEED_DIR WORK_DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  for (const char* dir : {argv[1], argv[2]}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  for (const auto& [name, bytes] : velkor::test::wav_seed_corpus()) {
    velkor::test::write_bytes(std::string(argv[1]) + "/" + name + ".wav", bytes);
  }
  return 0;
}

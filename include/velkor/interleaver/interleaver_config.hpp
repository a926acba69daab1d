#pragma once

namespace velkor::interleaver {

// Only rows * cols (256) is used: the multiple to which a block's code bits are padded.
struct InterleaverConfig {
  int rows = 8;
  int cols = 32;
};

}  // namespace velkor::interleaver

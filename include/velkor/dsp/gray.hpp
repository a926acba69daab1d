#pragma once
// Gray mapping between code bits and MFSK tones.
//
// A K-bit value v is carried by tone v XOR (v >> 1) (the reflected binary code), so the
// tones of consecutive values have indices that differ in one bit; with four tones the values
// on neighbouring frequencies also differ in one bit. With one tone (on/off keying) the
// alphabet is {off, on} and the mapping is the identity.
//
// Threads: every function may be called from any thread at once. The tables of each tone
// count are built once, under a process-wide mutex, and never change afterwards; the
// references handed out stay valid until the process exits.
#include <cstdint>
#include <vector>

namespace velkor::dsp {

struct GrayTables {
  // Entry v: the tone (0 to M-1) that carries the K-bit value v.
  std::vector<int> tone_of_value;
  // Entry t: the K bits (each 0 or 1, most significant first) of the value carried by tone t.
  std::vector<std::vector<std::uint8_t>> bits_of_tone;
};

// The cached tables for num_tones (1 or a power of two >= 2; M = 2 for one tone, else
// num_tones). Throws ConfigError for any other count, before touching the cache.
const GrayTables& gray_tables_for(int num_tones);

// Groups bits (one byte per bit, only bit 0 read) K at a time, most significant first, and
// maps each group to its tone. Throws ConfigError for a tone count below 1, then
// std::invalid_argument "bit count N not a multiple of K", then ConfigError for a count that
// is not 1 or a power of two.
std::vector<int> bits_to_symbols(const std::vector<std::uint8_t>& bits, int num_tones);

// The inverse of bits_to_symbols: K bits per symbol. Throws ConfigError for an invalid tone
// count and std::invalid_argument for a symbol outside 0 to M-1.
std::vector<std::uint8_t> symbols_to_bits(const std::vector<int>& symbols, int num_tones);

}  // namespace velkor::dsp

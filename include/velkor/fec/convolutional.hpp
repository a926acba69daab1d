#pragma once
// The inner code of every block: the rate-1/2, constraint-length-7 convolutional code
// (64 states, generators 171 and 133 octal, newest input bit as the most significant tap,
// the 171 output sent first, neither output inverted) terminated by 6 zero tail bits, and
// its soft-decision Viterbi decoder.
//
// Bits are one byte per bit (the encoder reads only the lowest bit of each element and
// writes only 0 and 1). Soft values hold one double per code bit, in code-bit order:
// positive means 0, negative means 1, the magnitude is the confidence.
//
// Threads: both functions are reentrant and may run on any thread at once. The trellis
// tables are built once per process, under the one-time initialisation of a function-local
// static, and only read afterwards.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor::fec {

// Codes n data bits into 2n + 12 code bits: the data bits followed by 6 zero tail bits,
// each step giving (parity(reg & 0x79), parity(reg & 0x5B)) with reg = state + 64 * bit.
// Starts and ends in state 0.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& bits);

// Maximum-correlation (full-traceback Viterbi) decode of 2n + 12 soft values into the n
// data bits of the best path from state 0 to state 0; the 6 tail bits are dropped. Ties,
// and comparisons with NaN, go to the even predecessor. Throws std::invalid_argument
// unless soft_bits holds exactly 2n + 12 values.
std::vector<std::uint8_t> decode(const std::vector<double>& soft_bits, std::size_t n);

}  // namespace velkor::fec

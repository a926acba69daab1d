#pragma once
// The 32-symbol preamble that opens every block copy on air (and, alone, ends the stream),
// and its detector.
//
// The symbols are the first K * 32 output bits of a 16-bit Fibonacci LFSR (taps at bits 10,
// 12, 13 and 15; bit 0 is the output), grouped K bits at a time, first bit most significant,
// and masked to the alphabet. Every tone count runs the register from the same start value.
//
// The detector scores each candidate row offset of a tone-energy matrix by how much of the
// window's energy lies in the tones the preamble prescribes, normalised to 1 for a perfect
// match and about 0 for noise, and accepts the offsets that stand out from a robust noise
// estimate of the same buffer; accepted offsets lie more than 64 rows apart.
//
// Threads: all functions may be called from any thread at once. Preambles and sidelobe levels
// are cached per tone count behind two process-wide mutexes (never both held); cached
// preambles never move, so the returned references stay valid until the process exits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velkor/codec/modem_config.hpp"
#include "velkor/dsp/magnitudes.hpp"

namespace velkor::codec {

// Preamble length in symbols.
inline constexpr std::size_t kPreambleLength = 32;

// Start value of the preamble register, a constant of the on-air format (transmitter and
// receiver must agree). Chosen by tools/preamble_lfsr_search over all 64512 start values
// with bits 10 to 15 not all zero: it minimises the worst deterministic sidelobe over 2, 4
// and 8 tones (0.2009, set by 8 tones; no start value does better there, the worst one
// reaches 0.594), with ties broken by the worst over 1 and 16 tones (0.1176). Its sidelobes
// for 1, 2, 4, 8 and 16 tones are 0.1176, 0.1250, 0.1146, 0.2009 and 0.0583.
inline constexpr std::uint16_t kPreambleLfsrStart = 0x3192;

// The preamble for num_tones (tone indices 0 to M-1; 0/1 = off/on for one tone). The count
// is not validated; below 1 it gives 32 zeros.
const std::vector<int>& preamble_for(int num_tones);

// Ascending row offsets of m at which a preamble begins; every offset o has o + 32 <= rows
// and two offsets differ by more than 64. Empty when nothing stands out from the noise or
// the input is degenerate. config is accepted and not read.
std::vector<std::size_t> find_preamble_peaks(const dsp::Magnitudes& m,
                                             const std::vector<int>& preamble,
                                             const ModemConfig& config);

// On/off keying: moves each peak of find_preamble_peaks to the offset within 2L rows of it
// where the unnormalised score sum_j (+m if P[j] = 1, else -m) is largest. The normalised
// score ignores rows that should be on but hold nothing, so next to digital silence (the
// on/off pilot is silence) or to data that is mostly off, a window shifted partly into the
// silence scores as well as the true one, or better, and may suppress it; the unnormalised
// score, the energy of the expected on-symbols minus
// that of the off-symbols, peaks only where the whole preamble lies. Peaks that then come
// within 2L rows of each other keep the higher score. m must have one column.
std::vector<std::size_t> refine_on_off_peaks(const dsp::Magnitudes& m,
                                             const std::vector<int>& preamble,
                                             const std::vector<std::size_t>& peaks);

namespace detail {

// The largest normalised score the preamble for num_tones reaches against itself displaced
// by 1 to 31 symbols (the displaced-out rows filled with featureless energy); cached per tone
// count. The detector never sets its threshold below this level.
double preamble_deterministic_sidelobe(int num_tones);

// The same figure for a register started at lfsr_start, computed afresh (nothing cached).
double preamble_deterministic_sidelobe(int num_tones, std::uint16_t lfsr_start);

// The preamble for num_tones of a register started at lfsr_start, computed afresh.
std::vector<int> generate_preamble(int num_tones, std::uint16_t lfsr_start);

}  // namespace detail
}  // namespace velkor::codec

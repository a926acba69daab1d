#include "velkor/codec/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "velkor/codec/block_recovery.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/dsp/frequency_offset.hpp"
#include "velkor/dsp/magnitudes.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::codec {

namespace {

const std::string& log_name() {
  static const std::string name = "velkor.decode";
  return name;
}

// Two preambles delimit one block copy when the symbols between them are the copy's data
// symbols, within 4 symbols either way.
constexpr std::int64_t kSlotTolerance = 5;
// The fine offset of a preamble is used for its slot only when it moves the tones by more
// than this; otherwise the slot's rows of the whole-buffer energies serve.
constexpr double kRedemodulateHz = 0.5;

double dbfs(double level) {
  return level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
}

void log_input_level(const float* samples, std::size_t n, double sample_rate) {
  double peak = 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(samples[i]);
    peak = std::max(peak, std::fabs(v));
    sum += v * v;
  }
  const double rms = std::sqrt(sum / static_cast<double>(n));
  const double seconds = static_cast<double>(n) / sample_rate;
  const double peak_db = dbfs(peak);
  const double rms_db = dbfs(rms);
  log_message(log_name(), LogLevel::Debug, "input: ", n, " samples, ", seconds, " s, peak ", peak,
              " (", peak_db, " dBFS), rms ", rms, " (", rms_db, " dBFS)");
  if (!(peak > 0.0) || peak_db < -40.0) {
    log_message(log_name(), LogLevel::Debug, "peak level below -40 dBFS");
  }
  if (!(rms > 0.0) || rms_db < -60.0) {
    log_message(log_name(), LogLevel::Debug, "rms level below -60 dBFS");
  }
}

void log_peaks(const std::vector<std::size_t>& peaks) {
  if (!Logger::enabled(LogLevel::Debug)) return;
  std::ostringstream list;
  const std::size_t shown = std::min<std::size_t>(peaks.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) list << ", ";
    list << peaks[i];
  }
  log_message(log_name(), LogLevel::Debug, "preamble peaks found: ", peaks.size(),
              " at symbol offsets [", list.str(), "]");
}

// The result of an early exit: nothing decodable in this buffer. A batch call with a state
// is the end of a stream, so it hands out whatever the state still holds.
DecodeResult nothing_decoded(bool streaming, StreamingState* state) {
  DecodeResult result;
  if (!streaming && state != nullptr) result.payload = flush_streaming_state(*state);
  return result;
}

// The end of a streaming session: the cached offset goes, every block still held is
// released, and the owner is told (session_ended) so that block indices may start again.
DecodeResult end_session(StreamingState& state) {
  state.offset_hz.reset();
  state.session_ended = true;
  state.window_at_preamble = false;
  state.missed_at_start = false;
  DecodeResult result;
  result.payload = flush_streaming_state(state);
  state.next_block_index = 0;
  return result;
}

// How strongly the rows of a tone-energy matrix concentrate their energy in one tone: with
// the symbol periods aligned to the transmitted symbols each row holds one tone; a row that
// straddles two symbols splits its energy between two tones. Energy-weighted, so rows of
// noise alone count little.
double concentration(const dsp::Magnitudes& m) {
  double peak = 0.0;
  double total = 0.0;
  for (std::size_t r = 0; r < m.rows; ++r) {
    const double* row = m.values.data() + r * m.cols;
    double row_max = 0.0;
    for (std::size_t t = 0; t < m.cols; ++t) {
      row_max = std::max(row_max, row[t]);
      total += row[t];
    }
    peak += row_max;
  }
  return total > 0.0 ? peak / total : 0.0;
}

// Symbol timing: the receiver measures symbols on a grid of whole symbol periods from the
// first sample, but a recording starts anywhere within a symbol. Grid shifts of an eighth
// of a symbol are tried and the one whose rows concentrate their energy best is kept, when
// it beats the unshifted grid clearly (a shift of less than about a sixth of a symbol costs
// little). Returns the shift in samples; energies then hold the shifted grid's matrix.
// On/off keying keeps the unshifted grid: its single tone gives no such measure (the energy
// of a row of carrier depends on where the row starts in the carrier's cycle).
std::size_t choose_symbol_timing(const float* samples, std::size_t n,
                                 const dsp::WaveformConfig& waveform, double offset_hz,
                                 dsp::Magnitudes& energies) {
  constexpr int kShifts = 8;
  constexpr double kRequiredGain = 1.02;
  if (energies.cols < 2) return 0;
  const std::size_t sps = static_cast<std::size_t>(waveform.samples_per_symbol());
  const double unshifted = concentration(energies);
  double best = unshifted * kRequiredGain;
  std::size_t best_shift = 0;
  std::size_t last = 0;
  for (int j = 1; j < kShifts; ++j) {
    const std::size_t shift = static_cast<std::size_t>(j) * sps / kShifts;
    if (shift == last || shift >= n) continue;
    last = shift;
    dsp::Magnitudes candidate =
        dsp::demodulate_soft(samples + shift, n - shift, waveform, offset_hz);
    if (candidate.rows == 0) continue;
    const double c = concentration(candidate);
    if (c > best) {
      best = c;
      best_shift = shift;
      energies = std::move(candidate);
    }
  }
  return best_shift;
}

}  // namespace

DecodeResult decode(const float* samples, std::size_t count, const ModemConfig& config,
                    bool streaming, StreamingState* state) {
  const dsp::WaveformConfig& waveform = config.waveform;
  const std::size_t n = count;

  // 1. Empty input.
  if (n == 0) {
    log_message(log_name(), LogLevel::Debug, "empty sample buffer; nothing to decode");
    return nothing_decoded(streaming, state);
  }

  // 2. Input level, computed only when it will be logged.
  if (Logger::enabled(LogLevel::Debug)) log_input_level(samples, n, waveform.sample_rate);

  // 3. Coarse frequency offset: cached by an earlier streaming call, or a fresh blind search.
  double coarse = 0.0;
  bool fresh = false;
  if (streaming && state != nullptr && state->offset_hz.has_value()) {
    coarse = *state->offset_hz;
  } else if (config.coarse_offset_range_hz > 0.0) {
    coarse =
        dsp::estimate_coarse_frequency_offset(samples, n, waveform, config.coarse_offset_range_hz);
    fresh = true;
  }
  log_message(log_name(), LogLevel::Debug, "coarse frequency offset: ", coarse, " Hz");

  // 4. Tone energies of the whole buffer, one row per symbol period.
  dsp::Magnitudes energies = dsp::demodulate_soft(samples, n, waveform, coarse);
  if (energies.rows == 0) {
    log_message(log_name(), LogLevel::Debug,
                "demodulator returned no symbols; sample count below one symbol");
    return nothing_decoded(streaming, state);
  }

  // Symbol timing; from here on the input is read from the chosen grid shift on.
  const std::size_t shift = choose_symbol_timing(samples, n, waveform, coarse, energies);
  if (shift > 0) {
    log_message(log_name(), LogLevel::Debug, "symbol timing: grid shifted by ", shift, " samples");
  }
  const float* in = samples + shift;
  const std::size_t in_count = n - shift;

  // 5. Preambles.
  const std::vector<int>& preamble = preamble_for(waveform.num_tones);
  const std::vector<std::size_t> found = find_preamble_peaks(energies, preamble, config);
  log_peaks(found);

  // 6. No preamble: in a streaming session with a cached offset the transmission is over --
  // unless this audio starts at the preamble the last call stopped at and holds fewer than
  // four copy lengths. Then the detector missed it (it judges each window against noise
  // estimated from that window alone), and ending the session would forget the blocks
  // already released, so that their remaining copies came out a second time. The next call,
  // with more audio, looks again; four copy lengths without a single preamble end it.
  if (found.empty()) {
    log_message(log_name(), LogLevel::Debug, "no preambles above threshold");
    const std::size_t copy_rows = preamble.size() + config.block_symbol_length();
    if (streaming && state != nullptr && state->offset_hz.has_value() &&
        state->window_at_preamble && energies.rows < 4 * copy_rows) {
      state->missed_at_start = true;
      log_message(log_name(), LogLevel::Debug,
                  "missed the preamble this audio starts with; the session goes on");
      return nothing_decoded(streaming, state);
    }
    if (streaming && state != nullptr && state->offset_hz.has_value()) return end_session(*state);
    if (streaming && state != nullptr) state->window_at_preamble = state->missed_at_start = false;
    return nothing_decoded(streaming, state);
  }

  // After such a miss, a first preamble that is not a whole number of copy lengths after the
  // missed one belongs to another transmission: the last one ended at the missed preamble.
  if (streaming && state != nullptr && state->missed_at_start) {
    state->missed_at_start = false;
    const std::int64_t copy_rows =
        static_cast<std::int64_t>(preamble.size() + config.block_symbol_length());
    const std::int64_t first = static_cast<std::int64_t>(found.front());
    const std::int64_t copies = std::lround(static_cast<double>(first) / copy_rows);
    if (std::llabs(first - copies * copy_rows) >= kSlotTolerance) {
      log_message(log_name(), LogLevel::Debug, "preamble at ", first,
                  " does not continue the missed one; the session ends there");
      if (state->offset_hz.has_value()) return end_session(*state);
    }
  }

  // 7. The first fresh offset of a streaming session is kept until the session ends.
  if (streaming && state != nullptr && fresh) state->offset_hz = coarse;

  const std::int64_t sps = waveform.samples_per_symbol();
  const std::int64_t L = static_cast<std::int64_t>(preamble.size());
  const std::int64_t S = static_cast<std::int64_t>(config.block_symbol_length());
  const std::int64_t copy_length = L + S;
  std::int64_t rows = static_cast<std::int64_t>(energies.rows);

  // 8. A single preamble in streaming mode decides nothing yet; it may only let the caller
  // drop the audio before it (or through it, when far more audio follows).
  if (streaming && found.size() == 1) {
    const std::int64_t p = static_cast<std::int64_t>(found[0]);
    DecodeResult result;
    const bool past_it = rows - p > 2 * copy_length;
    result.consumed_samples = static_cast<std::size_t>(past_it ? (p + L) * sps : p * sps);
    if (state != nullptr) state->window_at_preamble = !past_it;
    return result;
  }

  // 9. Fine offset of each preamble, searched around the coarse one on its own samples.
  std::vector<std::int64_t> peaks(found.begin(), found.end());
  std::vector<double> fine(peaks.size(), coarse);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const std::size_t start = static_cast<std::size_t>(peaks[i] * sps);
    const std::size_t length = static_cast<std::size_t>(L * sps);
    if (start + length > in_count) continue;
    if (config.fine_offset_range_hz > 0.0) {
      fine[i] = dsp::estimate_frequency_offset(in + start, length, waveform, preamble,
                                               config.fine_offset_range_hz,
                                               config.fine_offset_step_hz, coarse);
    }
  }

  // 10. Virtual preambles (batch mode): a copy whose neighbouring preamble lies outside the
  // recording is paired with a preamble assumed one copy length away. Where that lies
  // before the first sample or after the last symbol, the samples and the energies are
  // zero-padded by whole symbols; only then is the input copied.
  const float* work = in;
  std::size_t work_count = in_count;
  std::vector<float> padded;
  if (!streaming) {
    const std::int64_t first = peaks.front();
    const bool add_front = first > L;
    const std::int64_t front_pad = (add_front && first - copy_length < 0) ? copy_length - first : 0;
    const std::int64_t rows_after_front = rows + front_pad;
    const std::int64_t last = peaks.back() + front_pad;
    const bool add_end = rows_after_front - (last + L) > S / 2;
    const std::int64_t virtual_end = last + L + S;
    const std::int64_t end_pad =
        (add_end && virtual_end > rows_after_front) ? virtual_end - rows_after_front : 0;

    if (front_pad > 0 || end_pad > 0) {
      padded.assign(static_cast<std::size_t>((front_pad + end_pad) * sps) + in_count, 0.0f);
      std::copy(in, in + in_count, padded.begin() + static_cast<std::ptrdiff_t>(front_pad * sps));
      work = padded.data();
      work_count = padded.size();
      if (front_pad > 0) {
        energies = dsp::Magnitudes::pad(energies, static_cast<std::size_t>(front_pad), true);
      }
      if (end_pad > 0) {
        energies = dsp::Magnitudes::pad(energies, static_cast<std::size_t>(end_pad), false);
      }
      rows = static_cast<std::int64_t>(energies.rows);
    }
    for (std::int64_t& p : peaks) p += front_pad;
    if (add_front) {
      peaks.insert(peaks.begin(), first + front_pad - copy_length);
      fine.insert(fine.begin(), coarse);
    }
    if (add_end) {
      peaks.push_back(virtual_end);
      fine.push_back(coarse);
    }
  }

  // 11. Slot walk: pair consecutive preambles into block copies.
  detail::BlockRecovery recovery(config, streaming, state);
  std::size_t k = 0;
  while (k + 1 < peaks.size()) {
    const std::int64_t p = peaks[k];
    const std::int64_t q = peaks[k + 1];
    const std::int64_t span = q - (p + L);

    // q a whole number (two or more) of copy lengths after p: the preambles between them
    // were missed (a fade, a burst). The copy at p still has all its data symbols; it is
    // decoded on its own and q starts the next pair.
    const std::int64_t copies_apart =
        std::lround(static_cast<double>(q - p) / static_cast<double>(copy_length));
    const bool missed_preamble =
        copies_apart >= 2 && std::llabs(q - p - copies_apart * copy_length) < kSlotTolerance;

    if (std::llabs(span - S) < kSlotTolerance || missed_preamble) {
      // 12. The slot's energies: re-measured at the preamble's own fine offset when that
      // differs noticeably from the coarse one, else the rows of the whole-buffer matrix.
      const double f = fine[k];
      dsp::Magnitudes slot;
      if (std::fabs(f - coarse) > kRedemodulateHz) {
        const std::size_t from = static_cast<std::size_t>((p + L) * sps);
        const std::size_t to =
            std::min(work_count, static_cast<std::size_t>(std::min(q, p + copy_length) * sps));
        // Only the first S rows are used; rows depend only on their own samples.
        const std::size_t length =
            from < to ? std::min(to - from, static_cast<std::size_t>(S * sps)) : 0;
        slot = dsp::demodulate_soft(work + from, length, waveform, f);
      } else {
        slot = energies.slice(static_cast<std::size_t>(p + L), static_cast<std::size_t>(S));
      }
      if (slot.rows >= static_cast<std::size_t>(S)) recovery.recover_slot(slot);
      ++k;
      continue;
    }

    // A peak between two preambles that are a whole number of copy lengths apart is
    // spurious; drop it and try p again with the next peak.
    bool spurious = false;
    for (std::size_t j = k + 2; j < peaks.size() && !spurious; ++j) {
      const std::int64_t d = peaks[j] - p;
      if (d <= 0) continue;
      const long m = std::lround(static_cast<double>(d) / static_cast<double>(copy_length));
      spurious =
          m > 0 && std::llabs(d - static_cast<std::int64_t>(m) * copy_length) < kSlotTolerance;
    }
    if (spurious) {
      log_message(log_name(), LogLevel::Debug, "slot ", k, ": dropping spurious peak ", q);
      peaks.erase(peaks.begin() + static_cast<std::ptrdiff_t>(k + 1));
      fine.erase(fine.begin() + static_cast<std::ptrdiff_t>(k + 1));
      continue;
    }

    // Otherwise a new message (or a lost stretch of audio) starts at q.
    log_message(log_name(), LogLevel::Debug, "slot ", k, " span ", span, ": message boundary");
    recovery.message_boundary();
    ++k;
  }

  // 13. End of the call.
  DecodeResult result;
  result.payload = recovery.finish();
  if (streaming) {
    result.consumed_samples = static_cast<std::size_t>(peaks.back() * sps);
    if (state != nullptr) state->window_at_preamble = true;
  }
  return result;
}

DecodeResult decode(const std::vector<float>& samples, const ModemConfig& config, bool streaming,
                    StreamingState* state) {
  return decode(samples.data(), samples.size(), config, streaming, state);
}

}  // namespace velkor::codec

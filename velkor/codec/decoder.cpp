#include "velkor/codec/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "velkor/codec/block_recovery.hpp"
#include "velkor/codec/preamble.hpp"
#include "velkor/codec/slot_walk.hpp"
#include "velkor/dsp/demodulator.hpp"
#include "velkor/dsp/frequency_offset.hpp"
#include "velkor/dsp/magnitudes.hpp"
#include "velkor/dsp/symbol_timing.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::codec {

namespace {

using detail::decode_log_name;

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
  log_message(decode_log_name(), LogLevel::Debug, "input: ", n, " samples, ", seconds, " s, peak ",
              peak, " (", peak_db, " dBFS), rms ", rms, " (", rms_db, " dBFS)");
  if (!(peak > 0.0) || peak_db < -40.0) {
    log_message(decode_log_name(), LogLevel::Debug, "peak level below -40 dBFS");
  }
  if (!(rms > 0.0) || rms_db < -60.0) {
    log_message(decode_log_name(), LogLevel::Debug, "rms level below -60 dBFS");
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
  log_message(decode_log_name(), LogLevel::Debug, "preamble peaks found: ", peaks.size(),
              " at symbol offsets [", list.str(), "]");
}

// A NaN or an infinity (a broken driver, a bad file) would make the whole-buffer spectrum
// and every correlation it touches NaN, silencing the whole call. Such samples count as
// silence: the input is copied with zeros in their place, only when there are any.
const float* without_non_finite(const float* samples, std::size_t n, std::vector<float>& clean) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) bad += std::isfinite(samples[i]) ? 0 : 1;
  if (bad == 0) return samples;
  clean.assign(samples, samples + n);
  for (float& v : clean) {
    if (!std::isfinite(v)) v = 0.0f;
  }
  log_message(decode_log_name(), LogLevel::Debug, "replaced ", bad, " non-finite sample(s) with 0");
  return clean.data();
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

// Tone energies on the symbol grid that fits the recording. The receiver measures symbols
// on a grid of whole symbol periods from the first sample, but a recording starts anywhere
// within a symbol. Of eight grid shifts the one that lines up best is kept when it beats
// the unshifted grid clearly (a shift of less than about a sixth of a symbol costs little),
// so aligned input decodes exactly as on the unshifted grid. Returns the shift in samples.
std::size_t measure_on_best_grid(const float* samples, std::size_t n,
                                 const dsp::WaveformConfig& waveform, double offset_hz,
                                 dsp::Magnitudes& energies) {
  constexpr double kRequiredGain = 1.02;
  dsp::TimingScan scan = dsp::scan_symbol_timing(samples, n, waveform, offset_hz);
  double best = scan.score[0] * kRequiredGain;
  std::size_t best_j = 0;
  for (std::size_t j = 1; j < scan.shift.size(); ++j) {
    if (scan.measured[j] && scan.score[j] > best) {
      best = scan.score[j];
      best_j = j;
    }
  }
  if (best_j == 0) {
    energies = std::move(scan.energies);
    return 0;
  }
  const std::size_t shift = scan.shift[best_j];
  energies = dsp::demodulate_soft(samples + shift, n - shift, waveform, offset_hz);
  log_message(decode_log_name(), LogLevel::Debug, "symbol timing: grid shifted by ", shift,
              " samples");
  return shift;
}

// No preamble (step 6). In a streaming session with a cached offset the transmission is
// over -- unless this audio starts at the preamble the last call stopped at and holds fewer
// than four copy lengths. Then the detector missed it (it judges each window against noise
// estimated from that window alone), and ending the session would forget the blocks
// already released, so that their remaining copies came out a second time. The next call,
// with more audio, looks again; four copy lengths without a single preamble end it.
//
// Outside a session (nothing cached: noise, or the quiet before a transmission) the audio
// that can no longer begin a preamble is consumed, so that a receiver listening for hours
// does the same work for every second of audio: only the last four copy lengths are kept,
// which hold the start of any preamble cut by the end of this audio, give the detector's
// noise statistics enough values at every rate, and cover the longest stretch the slot
// walk and the missed-preamble rule look back over.
DecodeResult no_preamble(bool streaming, StreamingState* state, std::size_t rows,
                         std::size_t copy_rows, std::size_t sps) {
  log_message(decode_log_name(), LogLevel::Debug, "no preambles above threshold");
  if (!streaming) return nothing_decoded(streaming, state);
  const std::size_t keep = 4 * copy_rows;
  if (state != nullptr && state->offset_hz.has_value()) {
    if (state->window_at_preamble && rows < keep) {
      state->missed_at_start = true;
      log_message(decode_log_name(), LogLevel::Debug,
                  "missed the preamble this audio starts with; the session goes on");
      return nothing_decoded(streaming, state);
    }
    return end_session(*state);
  }
  if (state != nullptr) state->window_at_preamble = state->missed_at_start = false;
  DecodeResult result;
  if (rows > keep) result.consumed_samples = (rows - keep) * sps;
  return result;
}

// After a missed preamble, a first preamble that is not a whole number of copy lengths after
// the missed one belongs to another transmission: the last one ended at the missed preamble.
bool continues_missed_preamble(StreamingState& state, std::size_t first, std::int64_t copy_rows) {
  state.missed_at_start = false;
  const std::int64_t at = static_cast<std::int64_t>(first);
  if (at < detail::kSlotTolerance || detail::whole_copies_apart(at, copy_rows, 1)) return true;
  log_message(decode_log_name(), LogLevel::Debug, "preamble at ", first,
              " does not continue the missed one; the session ends there");
  return false;
}

// Fine offset of each preamble, searched around the coarse one on its own samples.
std::vector<double> fine_offsets(const std::vector<std::size_t>& peaks, const float* in,
                                 std::size_t in_count, const ModemConfig& config,
                                 const std::vector<int>& preamble, double coarse) {
  const std::size_t sps = static_cast<std::size_t>(config.waveform.samples_per_symbol());
  const std::size_t length = preamble.size() * sps;
  std::vector<double> fine(peaks.size(), coarse);
  if (!(config.fine_offset_range_hz > 0.0)) return fine;
  // Every preamble shares the grid around the coarse offset: its tables are built once,
  // at the first preamble that needs them (where a bad step is reported, as before).
  std::optional<dsp::FineOffsetSearch> search;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const std::size_t start = peaks[i] * sps;
    if (start + length > in_count) continue;
    if (!search) {
      search.emplace(config.waveform, preamble, config.fine_offset_range_hz,
                     config.fine_offset_step_hz, coarse);
    }
    fine[i] = search->estimate(in + start, length);
  }
  return fine;
}

// Virtual preambles (batch mode): a copy whose neighbouring preamble lies outside the
// recording is paired with a preamble assumed one copy length away. Where that lies before
// the first sample or after the last symbol, the run is padded with whole symbols of zeros
// -- implicit zeros in the sample view, zero rows in the energies.
void add_virtual_preambles(detail::Preambles& pre, dsp::Magnitudes& energies,
                           detail::PaddedSamples& view, std::int64_t L, std::int64_t S,
                           std::int64_t sps, double coarse) {
  const std::int64_t copy_length = L + S;
  const std::int64_t rows = static_cast<std::int64_t>(energies.rows);
  const std::int64_t first = pre.rows.front();
  const bool add_front = first > L;
  const std::int64_t front_pad = (add_front && first - copy_length < 0) ? copy_length - first : 0;
  const std::int64_t rows_after_front = rows + front_pad;
  const std::int64_t last = pre.rows.back() + front_pad;
  const bool add_end = rows_after_front - (last + L) > S / 2;
  const std::int64_t virtual_end = last + L + S;
  const std::int64_t end_pad =
      (add_end && virtual_end > rows_after_front) ? virtual_end - rows_after_front : 0;

  view.front_zeros = static_cast<std::size_t>(front_pad * sps);
  view.total = view.front_zeros + view.count + static_cast<std::size_t>(end_pad * sps);
  if (front_pad > 0)
    energies = dsp::Magnitudes::pad(energies, static_cast<std::size_t>(front_pad), true);
  if (end_pad > 0)
    energies = dsp::Magnitudes::pad(energies, static_cast<std::size_t>(end_pad), false);
  for (std::int64_t& p : pre.rows) p += front_pad;
  if (add_front) {
    pre.rows.insert(pre.rows.begin(), first + front_pad - copy_length);
    pre.fine_hz.insert(pre.fine_hz.begin(), coarse);
    pre.is_virtual.insert(pre.is_virtual.begin(), true);
  }
  if (add_end) {
    pre.rows.push_back(virtual_end);
    pre.fine_hz.push_back(coarse);
    pre.is_virtual.push_back(true);
  }
}

}  // namespace

DecodeResult decode(const float* input, std::size_t count, const ModemConfig& config,
                    bool streaming, StreamingState* state) {
  const dsp::WaveformConfig& waveform = config.waveform;
  const std::size_t n = count;

  // 1. Empty input.
  if (n == 0) {
    log_message(decode_log_name(), LogLevel::Debug, "empty sample buffer; nothing to decode");
    return nothing_decoded(streaming, state);
  }
  std::vector<float> clean;
  const float* samples = without_non_finite(input, n, clean);

  // 2. Input level, computed only when it will be logged.
  if (Logger::enabled(LogLevel::Debug)) log_input_level(samples, n, waveform.sample_rate);

  // 3. Coarse frequency offset: cached by an earlier streaming call, or a fresh blind search.
  double coarse = 0.0;
  if (streaming && state != nullptr && state->offset_hz.has_value()) {
    coarse = *state->offset_hz;
  } else if (config.coarse_offset_range_hz > 0.0) {
    coarse =
        dsp::estimate_coarse_frequency_offset(samples, n, waveform, config.coarse_offset_range_hz);
  }
  log_message(decode_log_name(), LogLevel::Debug, "coarse frequency offset: ", coarse, " Hz");

  // 4. Tone energies of the whole buffer, one row per symbol period, on the grid shift that
  // fits the recording; from here on the input is read from that shift on.
  dsp::Magnitudes energies;
  const std::size_t shift = measure_on_best_grid(samples, n, waveform, coarse, energies);
  if (energies.rows == 0) {
    log_message(decode_log_name(), LogLevel::Debug,
                "demodulator returned no symbols; sample count below one symbol");
    return nothing_decoded(streaming, state);
  }
  const float* in = samples + shift;
  const std::size_t in_count = n - shift;

  // 5. Preambles.
  const std::vector<int>& preamble = preamble_for(waveform.num_tones);
  std::vector<std::size_t> found = find_preamble_peaks(energies, preamble, config);
  if (waveform.num_tones == 1) found = refine_on_off_peaks(energies, preamble, found);
  log_peaks(found);

  const std::int64_t sps = waveform.samples_per_symbol();
  const std::int64_t L = static_cast<std::int64_t>(preamble.size());
  const std::int64_t S = static_cast<std::int64_t>(config.block_symbol_length());
  const std::int64_t copy_length = L + S;

  // 6. No preamble.
  if (found.empty()) {
    return no_preamble(streaming, state, energies.rows, static_cast<std::size_t>(copy_length),
                       static_cast<std::size_t>(sps));
  }
  if (streaming && state != nullptr && state->missed_at_start &&
      !continues_missed_preamble(*state, found.front(), copy_length) &&
      state->offset_hz.has_value()) {
    return end_session(*state);
  }

  // 7. The first offset of a streaming session is kept until the session ends. With the
  // coarse search switched off it is the 0 Hz used above, cached all the same: the cached
  // offset is what marks the session as open, so that a window without a preamble ends it
  // and releases the blocks still held.
  if (streaming && state != nullptr && !state->offset_hz.has_value()) state->offset_hz = coarse;

  // 8. A single preamble in streaming mode decides nothing yet; it may only let the caller
  // drop the audio before it (or through it, when far more audio follows).
  const std::int64_t rows = static_cast<std::int64_t>(energies.rows);
  if (streaming && found.size() == 1) {
    const std::int64_t p = static_cast<std::int64_t>(found[0]);
    DecodeResult result;
    const bool past_it = rows - p > 2 * copy_length;
    const std::int64_t next_row = past_it ? p + L : p;
    result.consumed_samples = static_cast<std::size_t>(next_row * sps);
    if (state != nullptr) {
      state->window_at_preamble = !past_it;
      state->last_slot.row -= next_row;  // rows of the next call's audio
    }
    return result;
  }

  // 9. Fine offsets; 10. virtual preambles (batch mode).
  detail::Preambles pre;
  pre.rows.assign(found.begin(), found.end());
  pre.fine_hz = fine_offsets(found, in, in_count, config, preamble, coarse);
  pre.is_virtual.assign(found.size(), false);
  detail::PaddedSamples view;
  view.data = in;
  view.count = in_count;
  view.total = in_count;
  if (!streaming) add_virtual_preambles(pre, energies, view, L, S, sps, coarse);

  // 11, 12. Slot walk: pair consecutive preambles into block copies and recover each.
  detail::BlockRecovery recovery(config, streaming, state);
  const std::int64_t origin = static_cast<std::int64_t>(view.front_zeros) / sps;
  const std::int64_t next_start = detail::walk_slots(
      detail::SlotWalkInput{config, energies, view, coarse, streaming, origin}, pre, recovery);

  // 13. End of the call: the next streaming call begins with the preamble of the copy that
  // is not yet paired (or not yet judged).
  DecodeResult result;
  result.payload = recovery.finish(streaming ? next_start - origin : 0);
  if (streaming) {
    result.consumed_samples = static_cast<std::size_t>(next_start * sps);
    if (state != nullptr) state->window_at_preamble = true;
  }
  return result;
}

DecodeResult decode(const std::vector<float>& samples, const ModemConfig& config, bool streaming,
                    StreamingState* state) {
  return decode(samples.data(), samples.size(), config, streaming, state);
}

}  // namespace velkor::codec

/*
 * Builds the command-line parser with CLI11 and ties its options to plain records. The constructor
 * creates the tx and rx subcommands, gives both the same modem group through add_modem_options,
 * and then adds the transmit-only options to tx. Nothing is parsed here: the records hold their
 * initial values until the caller parses through app, and only then do is_tx() and the option
 * handles give an answer. CLI11 keeps references to the record fields, so the records must stay at
 * the same address for as long as the parser is used.
 */
#include "cli/command_line.hpp"

#include <cstdio>
#include <vector>

#include "velkor/codec/baud_presets.hpp"

namespace velkor::cli {

std::string baud_help() {
  std::string list;
  for (const auto& entry : baud_presets()) {
    char buf[32];
    // %g drops trailing zeros, so 300.0 is listed as 300 while a fractional rate keeps its digits.
    std::snprintf(buf, sizeof buf, "%g", entry.first);
    if (!list.empty()) list += ", ";
    list += buf;
  }
  return "Symbol rate. Supported values: [" + list + "].";
}

// r is captured by reference and written during parsing, so it must outlive the subcommand. The
// handles stored in it point to options owned by the parser and must not be deleted.
void add_modem_options(CLI::App& subcommand, CliModemOptions& r) {
  CLI::Option_group* g =
      subcommand.add_option_group("modem", "modem-layer configuration + sample-side I/O");
  // No handle is kept for the rate: it has a real default, and the preset is chosen by it.
  g->add_option("--modem-baud", r.baud, baud_help())->default_val("300");
  // No default is set here, so an absent option leaves the field at 0. That 0 is not a usable
  // setting; the handle's count tells whether the user gave a value.
  r.rs_data_bytes_opt = g->add_option("--modem-rs-data-bytes", r.rs_data_bytes,
                                      "RS data bytes per block. Preset default depends on "
                                      "--modem-baud.");
  r.rs_parity_bytes_opt = g->add_option("--modem-rs-parity-bytes", r.rs_parity_bytes,
                                        "RS parity bytes per block. Preset default depends on "
                                        "--modem-baud.");
  g->add_flag("--modem-no-rs-crc", r.no_rs_crc, "Skip the CRC-32 inside the RS-protected region.");
  r.sync_every_blocks_opt =
      g->add_option("--modem-sync-every-blocks", r.sync_every_blocks,
                    "Preamble inserted every N data blocks. Preset default: 4.");
  // The field already holds 4 when the option is absent, so only the handle can tell an explicit 4
  // from the default. The check rejects other counts, such as 3, while parsing.
  r.num_tones_opt =
      g->add_option("--modem-num-tones", r.num_tones,
                    "Number of MFSK tones. 4 (default) is standard; 8/16 pack more bits per "
                    "symbol at wider bandwidth and worse cliff. 2 halves throughput but fits "
                    "narrow audio paths. 1 selects OOK (single carrier, on/off keying) -- "
                    "narrowest bandwidth of any mode, still 1 bit per symbol. TX / RX must match.")
          ->check(CLI::IsMember(std::vector<int>{1, 2, 4, 8, 16}));
  r.block_repeats_opt = g->add_option("--modem-block-repeats", r.block_repeats,
                                      "Each block transmitted N times, round-robin. Preset "
                                      "default depends on --modem-baud.");
  r.wav_opt = g->add_option("--modem-wav", r.wav,
                            "Read from / write to a WAV file instead of the live audio device.");
  // The group is shared, so both subcommands accept the output and the input device options,
  // although each help text speaks of one direction.
  r.audio_output_opt = g->add_option(
      "--modem-audio-output", r.audio_output,
      "Audio output device for tx. Accepts a Pulse sink id (e.g. '42' -- from `pactl list short "
      "sinks`), a device index (same syntax, used when pactl doesn't know the id), a substring "
      "of a device name (e.g. 'USB'), or a Pulse sink name (e.g. 'virt'). Prefix with 'pulse:' "
      "to force the Pulse path (e.g. 'pulse:42'). Default: OS default output.");
  r.audio_input_opt = g->add_option(
      "--modem-audio-input", r.audio_input,
      "Audio input device for rx. Same syntax as --modem-audio-output but matches against input "
      "devices / Pulse source names (e.g. 'virt.monitor') or ids from `pactl list short "
      "sources`. Default: OS default input.");
  g->add_flag("--modem-debug", r.debug,
              "Verbose diagnostics (DEBUG level) in the log file: per-group decode results, "
              "offset estimates, etc.");
  g->add_option("--modem-log-file", r.log_file,
                "Path to the log file (default: ./" + kDefaultLogPath +
                    "). stdout/stderr are never used for diagnostics.")
      ->default_val(kDefaultLogPath);
}

CommandLine::CommandLine() {
  app.set_version_flag("--version", "velkor-modem 1.1.0",
                       "Display program version information and exit");
  // Exactly one subcommand must be given, so after a successful parse a false is_tx() means rx.
  app.require_subcommand(1);

  tx = app.add_subcommand("tx", "Encode stdin bytes and transmit (or write to WAV).");
  rx = app.add_subcommand("rx", "Receive (or read WAV) and decode to stdout bytes.");

  // tx and rx fill separate records, so the same option names can be registered on both without
  // one overwriting the other's values.
  add_modem_options(*tx, tx_modem);
  tx->add_flag("--modem-tune", tx_only.tune,
               "Emit every tone of the selected mode in round-robin (one symbol each, cycling). "
               "No framing, no preamble, no stdin -- just clean tones for radio tuneup / audio "
               "path verification. Runs until Ctrl-C. Honours --modem-tx-volume and "
               "--hamlib-ptt.");
  tx->add_option("--modem-tx-volume", tx_only.tx_volume,
                 "TX peak amplitude, 0-100 (default: 100 = full scale). Bump if the downstream "
                 "audio path is faint; drop to leave headroom for a hot chain.")
      ->default_val(100);
  // Zero or one value is accepted, so a bare --hamlib-ptt is valid and leaves no address in the
  // string. Code that reads it needs the handle to tell that case from an absent option.
  tx_only.hamlib_ptt_opt =
      tx->add_option("--hamlib-ptt", tx_only.hamlib_ptt,
                     "Keyed PTT via rigctld before audio starts, released after. A bare "
                     "--hamlib-ptt talks to rigctld on the local host at port 4532 "
                     "(127.0.0.1:4532); give HOST:PORT to reach another one. Only applied when "
                     "playing to a live audio device.")
          ->expected(0, 1);

  add_modem_options(*rx, rx_modem);
}

}  // namespace velkor::cli

#pragma once
// The command line of velkor-modem: the application, the tx and rx subcommands and the
// "modem" option group that both share.
#include <CLI/CLI.hpp>
#include <string>

#include "velkor/log/logger.hpp"

namespace velkor::cli {

// What the parser fills for one subcommand. The option handles answer whether an option was
// present on the command line, so that absent ones fall back to the baud preset.
struct CliModemOptions {
  double baud = 300.0;
  int rs_data_bytes = 0;
  int rs_parity_bytes = 0;
  bool no_rs_crc = false;
  int sync_every_blocks = 0;
  int num_tones = 4;
  int block_repeats = 0;
  std::string wav;
  std::string audio_output;
  std::string audio_input;
  bool debug = false;
  std::string log_file = kDefaultLogPath;

  CLI::Option* rs_data_bytes_opt = nullptr;
  CLI::Option* rs_parity_bytes_opt = nullptr;
  CLI::Option* sync_every_blocks_opt = nullptr;
  CLI::Option* num_tones_opt = nullptr;
  CLI::Option* block_repeats_opt = nullptr;
  CLI::Option* wav_opt = nullptr;
  CLI::Option* audio_output_opt = nullptr;
  CLI::Option* audio_input_opt = nullptr;
};

// Values of the transmit-only options.
struct CliTxOptions {
  bool tune = false;
  int tx_volume = 100;
  std::string hamlib_ptt;
  CLI::Option* hamlib_ptt_opt = nullptr;
};

// Adds the "modem" option group to a subcommand, bound to record.
void add_modem_options(CLI::App& subcommand, CliModemOptions& record);

// The whole parser, bound to the three records it fills.
struct CommandLine {
  CLI::App app{"Streaming MFSK modem.", "velkor-modem"};
  CLI::App* tx = nullptr;
  CLI::App* rx = nullptr;
  CliModemOptions tx_modem;
  CliModemOptions rx_modem;
  CliTxOptions tx_only;

  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  bool is_tx() const { return tx->parsed(); }
};

// The help text of --modem-baud: the supported rates from the preset table.
std::string baud_help();

}  // namespace velkor::cli

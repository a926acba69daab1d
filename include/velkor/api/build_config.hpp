#pragma once
// Options + transmit volume -> validated modem configuration.
#include "velkor/api/options.hpp"
#include "velkor/codec/modem_config.hpp"

namespace velkor::api {

// tx_volume: percent, 0-100 (the peak amplitude is tx_volume / 100). Throws ConfigError for
// a baud that is not a preset key, a volume out of range, a bad tone count, a tone spacing
// that is not a finite number, or a size the configuration refuses; NyquistError when the
// top tone reaches half the sample rate (judged before anything is sized by the tone count).
codec::ModemConfig build_config(const ModemOptions& options, int tx_volume);

}  // namespace velkor::api

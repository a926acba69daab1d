#pragma once
// PortAudio's host back ends (ALSA, JACK) report every probe that fails -- a missing card, a
// JACK server that is not running -- straight to standard error. The modem's diagnostics go
// to the log only, so their reporting is routed into the log before PortAudio starts.

namespace velkor::audio::detail {

// Installs ALSA's error handler and, when libjack is loaded, JACK's error and info
// functions, all writing DEBUG lines under "velkor.audio". Idempotent; any thread.
void route_backend_messages_to_log();

}  // namespace velkor::audio::detail

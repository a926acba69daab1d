#pragma once
// What to tell the user when a parec or paplay child ends before it was told to.
//
// The usual cause is an endpoint that the sound server does not have (a mistyped or
// unplugged device): the tool then exits at once with a one-line reason on its standard
// error. Whether the endpoint exists is asked of the server itself (pactl's listing), not
// read from the tool's words, which are translated.
#include <string>

#include "velkor/audio/device.hpp"
#include "velkor/audio/process.hpp"

namespace velkor::audio::detail {

// The ConfigError text for a reaped parec (kind Input) or paplay (kind Output) child that
// served the Pulse endpoint name. An endpoint that pactl does not list, or a server that
// pactl cannot list:
//   "audio output device not found or cannot be opened: NAME (paplay exited 1: <what it
//    said>; list devices with: pactl list short sinks)"
// an endpoint that it does list (when follows "exited N", e.g. " before the transmission
// finished"):
//   "audio output pulse:NAME failed: paplay exited 1<when>: <what it said>"
std::string pulse_child_failure(DeviceKind kind, const std::string& name,
                                const process::Pipe& child, const std::string& when);

}  // namespace velkor::audio::detail

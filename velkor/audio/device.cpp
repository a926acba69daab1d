/*
 * Maps a user's device hint to an AudioTarget and sets the chosen endpoint to full volume. A
 * target carries a Pulse name, a PortAudio index, or neither, which stands for the default device.
 * Numeric ids are looked up through pactl and names in PortAudio's device list, with an unchecked
 * Pulse name as a later fallback. set_unity_gain acts on the resolved target through pactl or
 * osascript. The name search opens a PortAudioSession of its own for the length of the scan.
 */
#include "velkor/audio/device.hpp"

#include <portaudio.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "velkor/audio/backend_messages.hpp"
#include "velkor/audio/process.hpp"
#include "velkor/errors.hpp"
#include "velkor/log/logger.hpp"

namespace velkor::audio {
namespace {

const std::string kLog = "velkor.audio";

bool is_input(DeviceKind kind) { return static_cast<int>(kind) == 0; }

// Not empty, at most one "-" and only in front, every other character an ASCII digit, and
// at least one digit.
bool is_numeric(const std::string& text) {
  // Index of the first digit: "-3" starts at 1, and a lone "-" has nothing left there, so it is
  // rejected along with the empty string.
  const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() <= first) return false;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int to_device_index(const std::string& hint) {
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // index. The INT_MIN and INT_MAX test catches values such as 3000000000, which fit a long long
  // but not an int.
  errno = 0;
  const long long value = std::strtoll(hint.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    throw ConfigError("audio device index out of range: " + hint);
  }
  return static_cast<int>(value);
}

std::string lowered(const std::string& text) {
  std::string out = text;
  // tolower is undefined for negative values other than EOF, and a non-ASCII byte in a signed char
  // is negative; hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

AudioTarget pulse_target(const std::string& name) {
  AudioTarget target;
  target.pulse_name = name;
  return target;
}

AudioTarget portaudio_target(int index) {
  AudioTarget target;
  target.device_index = index;
  return target;
}

// Name of the Pulse sink (Output) or source (Input) listed under the numeric id, from
// "pactl list short sinks|sources": one endpoint a line, "ID<TAB>NAME<TAB>...". Empty when
// pactl is missing, fails or lists no such id (ids are compared as text: "07" is not "7").
std::string pactl_name_for_id(const std::string& id, DeviceKind kind) {
  if (!process::available("pactl")) return "";
  const std::string what = is_input(kind) ? "sources" : "sinks";
  std::string listing;
  if (!process::run_capture({"pactl", "list", "short", what}, listing)) {
    log_message(kLog, LogLevel::Warning, "pactl ", what, " failed for id ", id);
    return "";
  }
  std::size_t pos = 0;
  while (pos < listing.size()) {
    std::size_t end = listing.find('\n', pos);
    // The last line may lack a newline; it then ends with the listing, and pos moves past the
    // size, which stops the loop.
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (line.compare(0, tab, id) == 0 && tab == id.size()) {
      const std::size_t next = line.find('\t', tab + 1);
      // For "42<TAB>usb_out<TAB>x", tab is 2 and next is 10, so 7 characters from position 3 give
      // "usb_out". Without a second tab the rest of the line is the name.
      return line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
    }
  }
  return "";
}

// First PortAudio device with channels of the direction whose lowered name contains the
// needle or is contained in it; the generic "pulse", "pipewire" and "default" devices are
// never taken. -1 when none matches.
int search_portaudio_by_name(const std::string& hint, DeviceKind kind) {
  // The device info pointers belong to PortAudio and die when it terminates, so the session must
  // span the loop; only the index leaves it.
  const detail::PortAudioSession session;
  const std::string needle = lowered(hint);
  // On an error the count is negative, the loop does not run and the search ends as "no match".
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    const int channels = is_input(kind) ? info->maxInputChannels : info->maxOutputChannels;
    if (channels <= 0) continue;
    const std::string name = lowered(info->name != nullptr ? info->name : "");
    if (name == "pulse" || name == "pipewire" || name == "default") continue;
    // Matching both ways lets a short hint such as "usb" find a longer device name, and a long
    // hint find a device whose name is only a part of it. The lowest matching index wins.
    if (name.find(needle) != std::string::npos || needle.find(name) != std::string::npos) {
      log_message(kLog, LogLevel::Debug, "device hint ", hint, " -> portaudio ", i, " ", name);
      return i;
    }
  }
  return -1;
}

// Best effort: a missing pactl or a failed command is logged at debug level and not reported to
// the caller. If setting the volume fails, the unmute is not tried.
void unity_gain_pulse(const std::string& name, DeviceKind kind) {
  const bool input = is_input(kind);
  const std::string volume_verb = input ? "set-source-volume" : "set-sink-volume";
  const std::string mute_verb = input ? "set-source-mute" : "set-sink-mute";
  if (!process::available("pactl")) {
    log_message(kLog, LogLevel::Debug, "pactl not on PATH; skipping unity-gain set for ", name);
    return;
  }
  if (process::run_quiet({"pactl", volume_verb, name, "100%"}) != 0) {
    log_message(kLog, LogLevel::Debug, "pactl ", volume_verb, " failed for ", name);
    return;
  }
  if (process::run_quiet({"pactl", mute_verb, name, "0"}) != 0) {
    log_message(kLog, LogLevel::Debug, "pactl ", mute_verb, " failed for ", name);
  } else {
    log_message(kLog, LogLevel::Debug, "pactl: ", name, " set to unity + unmuted");
  }
}

// The system-wide volume of the direction (macOS), whatever the PortAudio device.
void unity_gain_system(DeviceKind kind) {
  if (!process::available("osascript")) {
    log_message(kLog, LogLevel::Debug, "osascript not on PATH; skipping unity-gain set");
    return;
  }
  const std::vector<std::string> scripts =
      is_input(kind) ? std::vector<std::string>{"set volume input volume 100"}
                     : std::vector<std::string>{"set volume output volume 100",
                                                "set volume output muted false"};
  // The scripts run in order and the first failure ends the sequence, so output is unmuted only
  // after its volume was set.
  for (const std::string& script : scripts) {
    if (process::run_quiet({"osascript", "-e", script}) != 0) {
      log_message(kLog, LogLevel::Debug, "osascript ", script, " failed");
      return;
    }
  }
  log_message(kLog, LogLevel::Debug, "osascript: system volume set to unity + unmuted");
}

}  // namespace

std::string AudioTarget::describe() const {
  // The Pulse name takes precedence over the index, as it does in set_unity_gain; a negative index
  // reads as the default device.
  if (!pulse_name.empty()) return "pulse:" + pulse_name;
  if (device_index < 0) return "default";
  return "portaudio[" + std::to_string(device_index) + "]";
}

// Tries the most explicit reading first: the "pulse:" prefix, then a number, then a name. An empty
// hint, or "pulse:" with nothing after it, selects the default without any lookup.
AudioTarget resolve_audio_target(const std::string& hint, DeviceKind kind) {
  if (hint.empty()) return AudioTarget{};

  static const std::string kPrefix = "pulse:";
  if (hint.compare(0, kPrefix.size(), kPrefix) == 0) {
    const std::string rest = hint.substr(kPrefix.size());
    if (rest.empty()) return AudioTarget{};
    if (is_numeric(rest)) {
      const std::string name = pactl_name_for_id(rest, kind);
      if (!name.empty()) {
        log_message(kLog, LogLevel::Debug, "pulse:", rest, " -> ", name, " (via pactl)");
        return pulse_target(name);
      }
      log_message(kLog, LogLevel::Warning, "no Pulse endpoint at index ", rest, "; passing raw");
    }
    // Reached by a name, which is not checked here, and by a number pactl could not resolve, which
    // is passed on as text. With the prefix given, PortAudio is not consulted.
    return pulse_target(rest);
  }

  if (is_numeric(hint)) {
    // A bare number is a Pulse id first and a PortAudio index second: "7" means PortAudio device 7
    // only when pactl yields no name for it. "-1" that pactl does not list becomes the default
    // device.
    const std::string name = pactl_name_for_id(hint, kind);
    if (!name.empty()) {
      log_message(kLog, LogLevel::Debug, "hint ", hint, " -> pulse:", name, " (via pactl)");
      return pulse_target(name);
    }
    return portaudio_target(to_device_index(hint));
  }

  const int index = search_portaudio_by_name(hint, kind);
  if (index >= 0) return portaudio_target(index);

  const std::string tool = is_input(kind) ? "parec" : "paplay";
  // Only the tool's presence is tested, not the endpoint's, so a mistyped name still yields a
  // Pulse target here.
  if (process::available(tool)) {
    log_message(kLog, LogLevel::Debug, "device hint ", hint, " -> pulse subprocess (", tool,
                " --device=", hint, ")");
    return pulse_target(hint);
  }
  log_message(kLog, LogLevel::Warning, "device hint ", hint, " did not match any audio device and ",
              tool, " is not on PATH; using OS default");
  return AudioTarget{};
}

void set_unity_gain(const AudioTarget& target, DeviceKind kind) {
  if (!target.pulse_name.empty()) {
    unity_gain_pulse(target.pulse_name, kind);
  } else {
    unity_gain_system(kind);
  }
}

bool live_audio_available() { return true; }

namespace detail {

// PortAudio reports success as 0 and errors as negative codes. Calls that return a positive count
// or flag must not be passed through here, since any nonzero value throws.
void check(int err, const std::string& what) {
  if (err != 0) throw ConfigError(what + " failed: " + Pa_GetErrorText(err));
}

// Returns PortAudio's negative paNoDevice when there is no default, so callers must test the sign.
// PortAudio has to be initialised already.
int default_device_index(DeviceKind kind) {
  return is_input(kind) ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

PortAudioSession::PortAudioSession() {
  // Must precede Pa_Initialize, which probes the host back ends and triggers their messages.
  route_backend_messages_to_log();
  // If this throws, the object was never constructed and its destructor does not run, so
  // Pa_Terminate is called only after a successful initialise. PortAudio counts these pairs, so
  // sessions may overlap.
  check(Pa_Initialize(), "Pa_Initialize");
}

PortAudioSession::~PortAudioSession() { Pa_Terminate(); }

}  // namespace detail

}  // namespace velkor::audio

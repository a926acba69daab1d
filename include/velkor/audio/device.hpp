#pragma once
// Audio endpoints: turning a user's device hint into a PortAudio device or a Pulse
// sink/source, and setting the endpoint to unity gain before it is used.
//
// Threads: no state and no locks; every function runs on the caller's thread and starts and
// waits for its child processes before it returns. The short-lived PortAudio initialisation
// of the name search is safe while a stream holds its own session (PortAudio counts them).
#include <string>

namespace velkor::audio {

// Direction of an endpoint. Only Input (0) is tested for: any other value acts as Output.
enum class DeviceKind : int { Input = 0, Output = 1 };

// A resolved endpoint. pulse_name not empty: a Pulse sink or source served by paplay/parec
// (device_index is then -1); else device_index >= 0: that PortAudio device; else the
// default PortAudio device of the direction.
struct AudioTarget {
  int device_index = -1;
  std::string pulse_name;

  // "pulse:NAME", "default" or "portaudio[INDEX]".
  std::string describe() const;
};

// Resolves a free-form hint: "" (default), "pulse:NAME", "pulse:ID" (Pulse id via pactl),
// a number (Pulse id via pactl, else a PortAudio index), a PortAudio device-name fragment
// (case-insensitive, either way round), else a Pulse name for paplay/parec when that tool is
// on PATH, else the default. Throws ConfigError when PortAudio cannot be initialised for the
// name search, and "audio device index out of range: " + hint for a number beyond 32 bits.
AudioTarget resolve_audio_target(const std::string& hint, DeviceKind kind);

// Sets the endpoint to 100 % volume and unmutes it: pactl for a Pulse target, osascript
// (system volume) for any other. Never throws; outcomes are logged at DEBUG.
void set_unity_gain(const AudioTarget& target, DeviceKind kind);

// Always true.
bool live_audio_available();

namespace detail {

// Throws ConfigError(what + " failed: " + Pa_GetErrorText(err)) when err is not 0.
void check(int err, const std::string& what);

// PortAudio's default device of the direction; negative when there is none.
int default_device_index(DeviceKind kind);

// Pairs Pa_Initialize (checked: a failure throws and no session exists) with Pa_Terminate.
class PortAudioSession {
 public:
  PortAudioSession();
  ~PortAudioSession();
  PortAudioSession(const PortAudioSession&) = delete;
  PortAudioSession& operator=(const PortAudioSession&) = delete;
};

}  // namespace detail

}  // namespace velkor::audio

#pragma once
// Resolved audio endpoints, written the short way in tables of expected results.
#include <string>

#include "velkor/audio/device.hpp"

namespace velkor::test {

// A Pulse endpoint, served by parec or paplay.
inline audio::AudioTarget pulse(const std::string& name) {
  audio::AudioTarget t;
  t.pulse_name = name;
  return t;
}

// A PortAudio device; negative is the default device.
inline audio::AudioTarget index(int i) {
  audio::AudioTarget t;
  t.device_index = i;
  return t;
}

}  // namespace velkor::test

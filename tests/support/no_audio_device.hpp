#pragma once
// Runs code where PortAudio finds no usable ALSA device: the only device ALSA is given
// cannot reach any server. ALSA reads its configuration once per process, so the code runs
// in a fresh process (a death test); it must throw ConfigError, whose text is matched
// against message_regex.
#include <functional>
#include <string>

namespace velkor::test {

void expect_config_error_without_audio_device(const std::function<void()>& open,
                                              const std::string& message_regex);

}  // namespace velkor::test

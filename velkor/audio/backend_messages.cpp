#include "velkor/audio/backend_messages.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "velkor/log/logger.hpp"

namespace velkor::audio::detail {
namespace {

const std::string& log_name() {
  static const std::string name = "velkor.audio";
  return name;
}

// ALSA's handler: printf-style, with the place in ALSA's sources that reported.
void alsa_message(const char* file, int line, const char* function, int err, const char* fmt,
                  ...) {
  if (!Logger::enabled(LogLevel::Debug)) return;
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  log_message(log_name(), LogLevel::Debug, "ALSA: ", text, " (", file ? file : "?", ":", line,
              " ", function ? function : "?", ", error ", err, ")");
}

void jack_message(const char* text) {
  log_message(log_name(), LogLevel::Debug, "JACK: ", text ? text : "");
}

using JackMessageFunction = void (*)(const char*);
using JackSetMessageFunction = void (*)(JackMessageFunction);

// libjack comes in with PortAudio's JACK back end where that is built in; it is looked up
// among the libraries already loaded (RTLD_NOLOAD), since an extension module's dependencies
// are not in the global symbol scope.
void route_jack() {
  void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (jack == nullptr) return;
  for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
    if (void* symbol = dlsym(jack, setter)) {
      reinterpret_cast<JackSetMessageFunction>(symbol)(&jack_message);
    }
  }
  // The handle stays open: the functions installed above live in the library.
}

}  // namespace

void route_backend_messages_to_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&alsa_message);
    route_jack();
  });
}

}  // namespace velkor::audio::detail

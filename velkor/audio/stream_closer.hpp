#pragma once
// Ending a PortAudio stream without letting a broken host layer hang the caller.
//
// Aborting a stream joins PortAudio's audio thread. When the sound server dies under ALSA's
// PulseAudio plugin, that thread can be left spinning inside PortAudio on an error it retries
// for ever, in a stretch where it cannot be cancelled, and the join never returns: `rx` would
// then hang on its way out instead of reporting the lost device.
//
// Threads: the abort runs on a helper thread and the caller waits for it for a bounded time.
// A stream that has not closed by then is abandoned, together with its PortAudio session and
// whatever its callback still uses: they stay allocated, untouched, until the process ends.
// Pa_Terminate is not called for an abandoned session, since it would wait on the same
// thread; PortAudio counts its sessions, so later sessions are unaffected.
#include <portaudio.h>

#include <memory>

#include "velkor/audio/device.hpp"

namespace velkor::audio::detail {

// How long a caller waits for a stream to abort and close.
constexpr int kStreamCloseWaitMs = 2000;

// Aborts and closes `stream` (not null), then ends `session`. Returns true when that took
// less than kStreamCloseWaitMs; false when the stream was abandoned (logged as a WARNING),
// in which case `session` and `keep_alive` are kept alive until the process ends.
bool abort_and_close(PaStream* stream, std::unique_ptr<PortAudioSession> session,
                     std::shared_ptr<void> keep_alive = nullptr);

}  // namespace velkor::audio::detail

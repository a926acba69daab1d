"""A live call on a capture device that does not exist ends with ConfigError.

parec exits at once for such a device; the call must notice, reap it and raise, instead of
listening to silence for ever. Each call runs in a child interpreter on the private
PulseAudio server (a hang then fails the test's timeout rather than the whole suite), which
reports the error and how many child processes it still has: none, zombies included.
"""
import subprocess

import pytest

from conftest import child_environment
from test_interrupt import start_child


def parec_failure(pulse, source):
    """What the real parec says of the source, quoted as the modem quotes it."""
    done = subprocess.run(["parec", "--device=" + source, "--raw"], env=child_environment(pulse),
                          capture_output=True, text=True, timeout=20)
    return "parec exited %d: %s" % (done.returncode, done.stderr.rstrip("\n"))


@pytest.mark.parametrize("call, source", [
    ("_core.Receiver(on_bytes=on_bytes).listen('nonexistent')", "nonexistent"),
    ("_core.Receiver(on_bytes=on_bytes).listen('pulse:no_such_source')", "no_such_source"),
    ("_core.rx(audio_input='nonexistent', on_bytes=on_bytes)", "nonexistent"),
])
def test_a_capture_device_that_fails_raises_config_error(pulse_server, call, source):
    body = r"""
def attempt():
    try:
        %s
    except _core.ConfigError as e:
        print("CONFIGERROR children=%%d" %% len(child_processes()), flush=True)
        print(e, flush=True)
run(attempt)
""" % call
    proc = start_child(pulse_server, body)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 0, err
    assert out.splitlines() == [
        "CONFIGERROR children=0",
        "audio input device not found or cannot be opened: %s (%s; list devices with: pactl "
        "list short sources)" % (source, parec_failure(pulse_server, source)),
        "RETURNED None",
    ], err

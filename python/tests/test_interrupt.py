"""Ctrl-C for real: Python children on the private PulseAudio server are sent SIGINT.

Each child starts a blocking live call on the main thread, prints STARTED, and reports when
KeyboardInterrupt reaches it, together with the number of child processes it still has:
the capture and playback run through parec and paplay, so none left means that the library
stopped its audio before the interrupt was raised.
"""
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import _core
from conftest import child_environment, random_bytes

PRELUDE = r"""
import os, sys
import _core

def child_processes():
    me = str(os.getpid())
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[1] == me:
            found.append(name)
    return found

def on_bytes(data):
    sys.stdout.write("BYTES %s\n" % data.hex())
    sys.stdout.flush()

def run(call):
    print("STARTED", flush=True)
    try:
        result = call()
    except KeyboardInterrupt:
        print("INTERRUPTED children=%d" % len(child_processes()), flush=True)
    else:
        print("RETURNED %r" % (result,), flush=True)
"""

SETTLE_SECONDS = 1.5  # the capture or playback is running by then


def start_child(pulse, body):
    proc = subprocess.Popen([sys.executable, "-c", PRELUDE + body], env=child_environment(pulse),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    assert proc.stdout.readline() == "STARTED\n", proc.stderr.read()
    return proc


def interrupt(proc):
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 0, err
    return out.splitlines(), err


def received(lines):
    return b"".join(bytes.fromhex(l.split(" ", 1)[1]) for l in lines if l.startswith("BYTES "))


@pytest.mark.parametrize("call", [
    "_core.rx(audio_input='pulse:%(monitor)s', on_bytes=on_bytes)",
    "_core.Receiver(on_bytes=on_bytes).listen('pulse:%(monitor)s')",
    "_core.tx(tune=True, audio_output='pulse:%(sink)s')",
])
def test_sigint_ends_a_live_call_after_its_audio_stopped(pulse_server, call):
    body = "run(lambda: %s)\n" % (call % pulse_server)
    proc = start_child(pulse_server, body)
    time.sleep(SETTLE_SECONDS)
    assert proc.poll() is None, "the live call ended by itself"
    lines, err = interrupt(proc)
    assert lines[-1] == "INTERRUPTED children=0", (lines, err)


def test_bytes_of_the_last_drain_arrive_before_the_interrupt(pulse_server, rng):
    """Everything played before Ctrl-C reaches on_bytes, the final drain included."""
    payload = random_bytes(rng, 200)
    listener = start_child(
        pulse_server, "run(lambda: _core.Receiver(on_bytes=on_bytes).listen('pulse:%s'))\n"
        % pulse_server["monitor"])
    time.sleep(SETTLE_SECONDS)
    player = subprocess.run(
        [sys.executable, "-c",
         "import sys, _core; _core.tx(sys.stdin.buffer.read(), audio_output='pulse:%s')"
         % pulse_server["sink"]],
        input=payload, env=child_environment(pulse_server), capture_output=True, timeout=120)
    assert player.returncode == 0, player.stderr
    lines, err = interrupt(listener)  # at once: the tail is decoded by the final drain
    assert lines[-1] == "INTERRUPTED children=0", (lines, err)
    assert received(lines) == payload


def test_listen_from_another_thread_is_not_ended_by_sigint(pulse_server):
    """Signal handlers run on the main thread only: the worker's listen() goes on."""
    body = r"""
import signal, threading, time
errors = []
def worker():
    try:
        _core.Receiver(on_bytes=on_bytes).listen('pulse:%s')
    except BaseException as e:
        errors.append(e)
t = threading.Thread(target=worker, daemon=True)
t.start()
def main():
    try:
        while True:
            time.sleep(0.05)
    finally:
        time.sleep(0.5)
        print("WORKER alive=%%s errors=%%d" %% (t.is_alive(), len(errors)), flush=True)
run(main)
os._exit(0)  # the worker is still listening; don't finalise the interpreter under it
""" % pulse_server["monitor"]
    proc = start_child(pulse_server, body)
    time.sleep(SETTLE_SECONDS)
    lines, err = interrupt(proc)
    assert "WORKER alive=True errors=0" in lines, (lines, err)
    assert lines[-1].startswith("INTERRUPTED"), (lines, err)

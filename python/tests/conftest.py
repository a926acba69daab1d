"""Shared fixtures of the _core suite. CTest puts the freshly built module on PYTHONPATH."""
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

import _core


PRESETS = [45.0, 300.0, 1200.0]


@pytest.fixture
def rng():
    return np.random.default_rng(20261231)


def random_bytes(rng, n):
    return bytes(rng.integers(0, 256, size=n, dtype=np.uint8))


@pytest.fixture(scope="session")
def short_transmission():
    """A clean 300-baud transmission of a few blocks, and its payload."""
    payload = b"velkor streaming receiver test payload, several blocks long."
    return payload, _core.tx(payload)


@pytest.fixture(scope="session")
def pulse_server():
    """The tests' private PulseAudio server, started by the C++ helper program.

    Yields a dict with "env" (the client environment to give child processes), "sink" and
    "monitor" (the null sink and its monitor source). The server is stopped by its pid.
    """
    program = os.path.join(os.environ["VELKOR_BUILD_DIR"], "tests", "velkor_pulse_server")
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    values = {}
    try:
        for line in proc.stdout:
            line = line.rstrip("\n")
            if line == "READY":
                break
            name, _, value = line.partition("=")
            values[name] = value
        else:
            raise RuntimeError("velkor_pulse_server ended before it was ready")
        sink = values.pop("VELKOR_TEST_PULSE_SINK")
        monitor = values.pop("VELKOR_TEST_PULSE_SOURCE")
        values.pop("VELKOR_TEST_ALSA_DEVICE", None)
        yield {"env": values, "sink": sink, "monitor": monitor}
    finally:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout=30)
        proc.stdout.close()


def child_environment(pulse):
    """This process's environment with the private server's client variables on top."""
    env = dict(os.environ)
    for name in ("PULSE_SINK", "PULSE_SOURCE"):
        env.pop(name, None)
    env.update(pulse["env"])
    return env


def run_python(body, env=None, timeout=120):
    """Runs body in a fresh interpreter (the one running the suite, with this environment
    unless env is given) and returns the finished process, its output captured as text."""
    return subprocess.run([sys.executable, "-c", body], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)

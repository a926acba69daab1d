"""Lifetimes: interpreter exit under a daemon thread that is inside the module, and receivers
held in reference cycles."""
import gc
import threading
import weakref

import numpy as np
import pytest

import _core
from conftest import child_environment, run_python

# The child starts a daemon thread that calls into the module over and over, waits until it
# is inside, then lets the main thread end. The Linger object is destroyed during the
# interpreter's finalisation, after daemon threads have lost the right to take the GIL; its
# pause holds finalisation open while the worker comes back from native code.
EXIT_PRELUDE = r"""
import threading, time
import numpy as np
import _core

class Linger:
    def __del__(self, sleep=time.sleep):
        sleep(0.5)

linger = Linger()
inside = threading.Event()

def in_a_daemon_thread(call):
    def run():
        inside.set()
        while True:
            call()
    threading.Thread(target=run, daemon=True).start()
    inside.wait()

def ignore(data):
    pass
"""

EXIT_RUNS = 4

DAEMON_CALLS = {
    "Receiver.push": "r = _core.Receiver(on_bytes=ignore)\n"
                     "x = np.zeros(1800, np.float32)\n"
                     "in_a_daemon_thread(lambda: r.push(x))\n",
    # on_bytes runs as well, so the byte sink takes the GIL too.
    "Receiver.push and drain, delivering": "r = _core.Receiver(on_bytes=ignore)\n"
                                           "x = _core.tx(b'delivered at exit')\n"
                                           "in_a_daemon_thread(lambda: (r.push(x), r.drain()))\n",
    "rx": "x = np.zeros(18000, np.float32)\n"
          "in_a_daemon_thread(lambda: _core.rx(x, on_bytes=ignore))\n",
    "tx": "in_a_daemon_thread(lambda: _core.tx(b'x' * 40))\n",
    # Decoding for longer than finalisation lasts: exit() must not destroy the library's
    # static tables under it.
    "rx outlasting the interpreter": "x = np.tile(_core.tx(b'decoded past the end ' * 20), 4)\n"
                                     "in_a_daemon_thread(lambda: _core.rx(x))\n",
}


def assert_exits_normally(body, env=None):
    for run in range(EXIT_RUNS):
        child = run_python(EXIT_PRELUDE + body, env=env)
        assert (run, child.returncode, child.stderr) == (run, 0, "")


@pytest.mark.parametrize("call", DAEMON_CALLS)
def test_interpreter_exit_under_a_daemon_thread_inside_a_call(call):
    assert_exits_normally(DAEMON_CALLS[call])


@pytest.mark.parametrize("device", ["pulse:%(monitor)s", ""], ids=["parec", "PortAudio"])
def test_interpreter_exit_under_a_daemon_thread_inside_listen(pulse_server, device):
    body = ("in_a_daemon_thread(lambda: _core.Receiver(on_bytes=ignore).listen(%r))\n"
            "time.sleep(1.5)  # the capture is running by then\n" % (device % pulse_server))
    assert_exits_normally(body, env=child_environment(pulse_server))


# Objects destroyed during finalisation whose __del__ calls the module: the finalising
# thread itself releases and takes back the GIL there, and the exit must go on. Each
# delivers its transmission from the destructor.
AT_EXIT_PRELUDE = r"""
import os
import _core

MESSAGE = b"delivered from a destructor at exit"

class Holder:
    def __init__(self, push_now=True, own_method=False):
        self.got = []
        self.receiver = _core.Receiver(on_bytes=self.on_bytes if own_method else self.got.append)
        self.push_now = push_now
        self.samples = _core.tx(MESSAGE)
        if push_now:
            self.receiver.push(self.samples)

    def on_bytes(self, data):
        self.got.append(data)

    def __del__(self):
        if not self.push_now:
            self.receiver.push(self.samples)
        self.receiver.drain()
        os.write(1, b"".join(self.got) + b"\n")
"""

AT_EXIT_OBJECTS = {
    "drain in __del__": "holder = Holder()\n",
    "push and drain in __del__": "holder = Holder(push_now=False)\n",
    # on_bytes is the holder's own method: a cycle, destroyed by the collection at exit.
    "receiver in a reference cycle": "import gc\ngc.disable()\nHolder(own_method=True)\n",
}


@pytest.mark.parametrize("case", AT_EXIT_OBJECTS)
def test_module_called_from_a_destructor_at_exit(case):
    child = run_python(AT_EXIT_PRELUDE + AT_EXIT_OBJECTS[case], timeout=30)
    assert (child.returncode, child.stdout, child.stderr) == (
        0, "delivered from a destructor at exit\n", "")


class Owner:
    """Holds a receiver whose on_bytes is its own bound method: a reference cycle."""

    def __init__(self):
        self.got = []
        self.receiver = _core.Receiver(on_bytes=self.on_bytes)
        self.receiver.push(np.zeros(18000, np.float32))  # buffered audio, freed with it

    def on_bytes(self, data):
        self.got.append(data)


def test_receivers_in_reference_cycles_are_collected():
    owners = [Owner() for _ in range(20)]
    alive = [weakref.ref(o) for o in owners] + [weakref.ref(o.receiver) for o in owners]
    del owners
    gc.collect()
    assert [ref for ref in alive if ref() is not None] == []


def test_a_receiver_without_a_native_object_survives_collection():
    bare = _core.Receiver.__new__(_core.Receiver)  # __init__ never ran
    gc.collect()
    del bare
    gc.collect()


def test_collections_while_a_receiver_decodes_on_another_thread(short_transmission):
    payload, samples = short_transmission
    owner = Owner()
    done = threading.Event()

    def decode():
        try:
            for start in range(0, len(samples), 1800):
                owner.receiver.push(samples[start:start + 1800])
            owner.receiver.drain()
        finally:
            done.set()

    worker = threading.Thread(target=decode)
    worker.start()
    while not done.is_set():
        gc.collect()
    worker.join()
    assert b"".join(owner.got) == payload

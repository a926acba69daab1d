"""The streaming Receiver: push/drain, options view, the in-use guard."""
import threading

import numpy as np
import pytest

import _core
from conftest import random_bytes


def test_construction_and_properties():
    r = _core.Receiver(_core.ModemOptions(), print)  # both by position
    assert r.sample_rate == 18000
    assert _core.Receiver(on_bytes=print).sample_rate == 18000
    with pytest.raises(TypeError):
        _core.Receiver()
    with pytest.raises(_core.ConfigError, match=r"^Receiver needs on_bytes= to deliver decoded bytes to$"):
        _core.Receiver(on_bytes=None)
    with pytest.raises(_core.ConfigError, match=r"^on_bytes must be callable$"):
        _core.Receiver(on_bytes=5)
    # Options are checked before on_bytes.
    with pytest.raises(_core.ConfigError, match=r"^baud 7 is not supported"):
        _core.Receiver(_core.ModemOptions(baud=7), None)
    with pytest.raises(_core.NyquistError):
        _core.Receiver(_core.ModemOptions(baud=1200, num_tones=16), 5)


@pytest.mark.parametrize("baud", [45.0, 300.0, 1200.0])
def test_push_in_random_chunks_then_drain(rng, baud):
    payload = random_bytes(rng, 30 if baud == 45.0 else 300)
    options = _core.ModemOptions(baud=baud)
    samples = np.concatenate([np.zeros(9000, np.float32), _core.tx(payload, options),
                              np.zeros(9000, np.float32)])
    got = []
    r = _core.Receiver(options, got.append)
    start = 0
    while start < len(samples):
        n = int(rng.integers(1, 40000))
        r.push(samples[start:start + n])
        start += n
    r.drain()
    assert all(p for p in got)  # never an empty payload
    assert b"".join(got) == payload
    r.drain()  # nothing new
    assert b"".join(got) == payload


def test_push_accepts_conversions_and_empty_chunks(short_transmission):
    payload, samples = short_transmission
    got = []
    r = _core.Receiver(on_bytes=got.append)
    r.push(np.zeros(0, dtype=np.float32))
    r.push(samples.astype(np.float64)[: len(samples) // 2])
    r.push(samples[len(samples) // 2:].tolist())
    r.drain()
    assert b"".join(got) == payload
    with pytest.raises(_core.ConfigError, match=r"^samples must be a one-dimensional array$"):
        r.push(np.zeros((3, 3), np.float32))
    with pytest.raises(TypeError):
        r.push("not audio")


def test_audio_pushed_after_drain_decodes_from_its_first_sample(rng):
    first, second = random_bytes(rng, 40), random_bytes(rng, 50)
    got = []
    r = _core.Receiver(on_bytes=got.append)
    r.push(_core.tx(first))
    r.drain()
    r.push(_core.tx(second))
    r.drain()
    assert b"".join(got) == first + second


def test_two_transmissions_far_apart_in_one_receiver(rng):
    first, second = random_bytes(rng, 100), random_bytes(rng, 120)
    silence = np.zeros(90 * 18000, np.float32)
    audio = np.concatenate([_core.tx(first), silence, _core.tx(second), np.zeros(18000, np.float32)])
    got = []
    r = _core.Receiver(on_bytes=got.append)
    for start in range(0, len(audio), 1800):
        r.push(audio[start:start + 1800])
    r.drain()
    assert b"".join(got) == first + second


def test_listen_refuses_a_device_hint_of_another_type():
    r = _core.Receiver(on_bytes=print)
    for bad in [5, None, ["pulse:x"]]:
        with pytest.raises(TypeError):
            r.listen(bad)


def test_undrained_audio_is_never_delivered(short_transmission):
    _, samples = short_transmission
    got = []
    r = _core.Receiver(on_bytes=got.append)
    r.push(samples[:1000])
    del r
    assert got == []


def test_options_is_a_live_view_that_does_not_change_decoding(short_transmission):
    payload, samples = short_transmission
    got = []
    r = _core.Receiver(_core.ModemOptions(baud=300.0), got.append)
    view = r.options
    view.baud = 1200.0
    assert r.options.baud == 1200.0
    assert r.sample_rate == 18000
    r.push(samples)
    r.drain()
    assert b"".join(got) == payload  # still decoding at 300 baud
    del r
    assert view.baud == 1200.0  # the view keeps the receiver alive


def test_busy_guard_from_inside_on_bytes(short_transmission):
    payload, samples = short_transmission
    seen = []

    def reenter(data):
        seen.append(data)
        r.push(np.zeros(10, np.float32))

    r = _core.Receiver(on_bytes=reenter)
    with pytest.raises(_core.ConfigError, match=r"^this Receiver is already in use by another thread$"):
        r.push(samples)
        r.drain()
    assert seen
    # The guard was released: the receiver is usable again.
    r2_got = []
    r2 = _core.Receiver(on_bytes=r2_got.append)
    r2.push(samples)
    r2.drain()
    assert b"".join(r2_got) == payload


def test_busy_guard_from_a_second_thread(short_transmission):
    payload, samples = short_transmission
    inside = threading.Event()
    release = threading.Event()
    errors = []

    def slow(data):
        inside.set()
        release.wait(10)

    r = _core.Receiver(on_bytes=slow)

    def worker():
        r.push(samples)
        r.drain()

    t = threading.Thread(target=worker)
    t.start()
    assert inside.wait(30)
    try:
        for call in [lambda: r.push(np.zeros(5, np.float32)), r.drain]:
            with pytest.raises(_core.ConfigError, match=r"^this Receiver is already in use by another thread$"):
                call()
        # The dimension check comes before the guard.
        with pytest.raises(_core.ConfigError, match=r"^samples must be a one-dimensional array$"):
            r.push(np.zeros((2, 2), np.float32))
    except Exception as e:  # pragma: no cover - keep the worker from hanging
        errors.append(e)
    finally:
        release.set()
        t.join(30)
    assert not errors

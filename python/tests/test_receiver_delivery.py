"""The Receiver delivers every block exactly once, even when on_bytes refuses a payload:
the payload that on_bytes raised on comes again with the next push or drain."""

import pytest

import _core
from conftest import random_bytes


@pytest.mark.parametrize("refuse_call", [1, 2, 4])
def test_a_payload_refused_once_comes_again(rng, refuse_call):
    opts = _core.ModemOptions(baud=300.0, num_tones=4)
    payload = random_bytes(rng, 1024)
    samples = _core.tx(payload, opts)
    got = []
    calls = 0

    def on_bytes(b):
        nonlocal calls
        calls += 1
        if calls == refuse_call:
            raise RuntimeError("sink full")
        got.append(b)

    rx = _core.Receiver(opts, on_bytes=on_bytes)
    refused = 0
    for i in range(0, len(samples), 1800):
        try:
            rx.push(samples[i:i + 1800])
        except RuntimeError:
            refused += 1
    rx.drain()
    assert refused == 1
    assert b"".join(got) == payload

"""Shared fixtures of the _core suite. CTest puts the freshly built module on PYTHONPATH."""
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

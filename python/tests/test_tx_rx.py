"""tx() and rx(): round trips, argument conversion, and every error of the wrappers."""
import pathlib

import numpy as np
import pytest

import _core
from conftest import PRESETS, random_bytes


@pytest.mark.parametrize("baud", PRESETS)
def test_round_trip_in_memory_and_through_wav(tmp_path, rng, baud):
    payload = random_bytes(rng, 40 if baud == 45.0 else 400)
    options = _core.ModemOptions(baud=baud)
    samples = _core.tx(payload, options)
    assert isinstance(samples, np.ndarray)
    assert samples.dtype == np.float32 and samples.ndim == 1 and samples.flags.writeable
    assert _core.rx(samples, options) == payload

    wav = tmp_path / "air.wav"
    assert _core.tx(payload, options, wav=wav) is None  # a path object names the file
    got = []
    assert _core.rx(options=options, wav=str(wav), on_bytes=got.append) == payload
    assert b"".join(got) == payload


def test_data_types():
    as_bytes = _core.tx(b"hello")
    np.testing.assert_array_equal(_core.tx("hello"), as_bytes)
    np.testing.assert_array_equal(_core.tx(bytearray(b"hello")), as_bytes)
    assert _core.rx(_core.tx("grüße")) == "grüße".encode("utf-8")
    assert _core.rx(_core.tx(b"")) == b""
    for bad in [12, 1.5, [1, 2], memoryview(b"x")]:
        with pytest.raises(RuntimeError) as info:
            _core.tx(bad)
        assert not isinstance(info.value, _core.VelkorError)


def test_empty_wav_path_is_refused_not_taken_for_memory():
    # An empty name wrote nothing and returned the samples as if no file had been asked for.
    with pytest.raises(_core.ConfigError, match=r"^wav= needs a file path \(got an empty one\)$"):
        _core.tx(b"hi", wav="")
    assert isinstance(_core.tx(b"hi"), np.ndarray)


def test_wrapper_errors_in_their_order(tmp_path):
    with pytest.raises(_core.ConfigError, match=r"^tx\(\) requires data= unless tune=True$"):
        _core.tx()
    with pytest.raises(_core.ConfigError, match=r"^tx\(\) requires data= unless tune=True$"):
        _core.tx(None, wav=tmp_path / "x.wav")
    with pytest.raises(_core.ConfigError, match=r"^rx\(\) requires one of samples=, wav=, audio_input=$"):
        _core.rx()
    x = np.zeros(10, dtype=np.float32)
    for kwargs in [dict(samples=x, wav="a.wav"), dict(samples=x, audio_input=""),
                   dict(wav="a.wav", audio_input="x"), dict(samples=x, wav="a", audio_input="b")]:
        with pytest.raises(_core.ConfigError, match=r"^pass at most one of samples=, wav=, audio_input=$"):
            _core.rx(**kwargs)
    # An empty WAV path is refused by the wrapper, naming its keyword.
    with pytest.raises(_core.ConfigError, match=r"^wav= needs a file path \(got an empty one\)$"):
        _core.rx(wav="")


def test_library_errors_arrive_with_their_types(tmp_path):
    cases = [
        (dict(options=_core.ModemOptions(baud=100)), _core.ConfigError,
         "baud 100 is not supported; use one of 45, 300, 1200"),
        (dict(tx_volume=101), _core.ConfigError, "tx_volume must be 0-100 (got 101)"),
        (dict(tx_volume=-1), _core.ConfigError, "tx_volume must be 0-100 (got -1)"),
        (dict(wav=tmp_path / "a.wav", audio_output=""), _core.ConfigError,
         "pass either a WAV path or an audio output device, not both"),
        (dict(wav=tmp_path / "a.wav", ptt="127.0.0.1:4532"), _core.ConfigError,
         "PTT is only valid with live audio TX; drop the WAV path or the PTT"),
        (dict(wav=tmp_path / "a.wav", tune=True), _core.ConfigError,
         "tune is a live-audio-only operation; drop the WAV path"),
        (dict(options=_core.ModemOptions(baud=1200, num_tones=16)), _core.NyquistError, None),
        # Keyed before the output opens: nothing listens on port 1.
        (dict(audio_output="pulse:nowhere", ptt="127.0.0.1:1"), _core.PTTError,
         "rigctld connect 127.0.0.1:1 failed: Connection refused"),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error) as info:
            _core.tx(b"x", **kwargs)
        assert type(info.value) is error
        if text is not None:
            assert str(info.value) == text
    with pytest.raises(_core.ConfigError) as info:
        _core.rx(wav=tmp_path / "does-not-exist.wav")
    assert str(tmp_path / "does-not-exist.wav") in str(info.value)


def test_tx_volume_bounds_are_accepted():
    assert np.max(np.abs(_core.tx(b"x", tx_volume=0))) == 0.0
    peak = float(np.max(np.abs(_core.tx(b"x", tx_volume=100))))
    assert 0.98 <= peak <= 1.0


def test_sample_conversions():
    payload = b"conversions"
    samples = _core.tx(payload)
    assert _core.rx(samples.astype(np.float64)) == payload
    assert _core.rx(samples.tolist()) == payload
    doubled = np.repeat(samples, 2)[::2]  # non-contiguous view
    assert _core.rx(doubled) == payload
    assert _core.rx(samples=[0.0, 0.0]) == b""
    for bad in [np.zeros((2, 5), dtype=np.float32), 0.5, np.float32(1.0)]:
        with pytest.raises(_core.ConfigError, match=r"^samples must be a one-dimensional array$"):
            _core.rx(bad)
    with pytest.raises(ValueError):
        _core.rx(["not", "numbers"])


def test_on_bytes_is_called_once_with_the_in_memory_result():
    calls = []
    assert _core.rx(_core.tx(b"once"), on_bytes=calls.append) == b"once"
    assert calls == [b"once"]
    calls.clear()
    assert _core.rx(np.zeros(18000, dtype=np.float32), on_bytes=calls.append) == b""
    assert calls == [b""]


def test_on_bytes_exception_ends_the_call():
    class Boom(Exception):
        pass

    def explode(_):
        raise Boom("from on_bytes")

    with pytest.raises(Boom, match="from on_bytes"):
        _core.rx(_core.tx(b"x"), on_bytes=explode)
    with pytest.raises(TypeError):
        _core.rx(_core.tx(b"x"), on_bytes=42)  # not callable: fails at its first call

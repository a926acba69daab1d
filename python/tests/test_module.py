"""Module definition: exception types, ModemOptions, sample_rate, set_log_file."""
import re

import numpy as np

import pytest

import _core
from conftest import run_python


def test_exception_hierarchy_and_names():
    assert issubclass(_core.VelkorError, RuntimeError)
    assert issubclass(_core.ConfigError, _core.VelkorError)
    assert issubclass(_core.NyquistError, _core.ConfigError)
    assert issubclass(_core.EncodeError, _core.VelkorError)
    assert issubclass(_core.PTTError, _core.VelkorError)
    for name in ["VelkorError", "ConfigError", "NyquistError", "EncodeError", "PTTError"]:
        cls = getattr(_core, name)
        assert cls.__module__ == "_core"
        assert cls.__qualname__ == name


def test_module_names_and_docstrings():
    assert "velkor" in _core.__doc__
    assert _core.ModemOptions.__doc__ == (
        "Modem-layer parameters shared by tx and rx.\n\n"
        "Fields left as None fall back to the baud preset."
    )
    assert _core.tx.__doc__.endswith(
        "Encode data and dispatch it to the requested sink.\n\n"
        "With no sink, the encoded samples come back as a float32 array.\n"
    )
    assert _core.rx.__doc__.endswith(
        "Decode from the requested source.\n\n"
        "Returns the decoded bytes, or None for the live path, which ends\n"
        "only when interrupted.\n"
    )
    assert "Sample rate these options resolve to, for setting up a capture." in _core.sample_rate.__doc__
    assert (
        "Send modem diagnostics to a log file. Nothing is written until this is\n"
        "called: a library must not scribble on a caller's stdout or stderr."
    ) in _core.set_log_file.__doc__
    assert _core.Receiver.__doc__.startswith("Streaming receiver: push audio in, decoded bytes come out.")
    # Signature lines show the default options by their repr.
    shown = "options: _core.ModemOptions = ModemOptions(baud=300.000000, num_tones=4)"
    for f in [_core.tx, _core.rx, _core.sample_rate, _core.Receiver.__init__]:
        assert shown in f.__doc__, f.__doc__


def test_modem_options_defaults_repr_and_keyword_only():
    o = _core.ModemOptions()
    assert repr(o) == "ModemOptions(baud=300.000000, num_tones=4)"
    assert repr(_core.ModemOptions(baud=45, num_tones=2)) == "ModemOptions(baud=45.000000, num_tones=2)"
    assert (o.baud, o.num_tones, o.rs_crc_enabled) == (300.0, 4, True)
    for name in ["rs_data_bytes", "rs_parity_bytes", "block_repeats", "sync_every_blocks", "tone_spacing_hz"]:
        assert getattr(o, name) is None
    with pytest.raises(TypeError):
        _core.ModemOptions(300.0)
    with pytest.raises(TypeError):
        o.num_tones = "four"
    with pytest.raises(TypeError):
        o.rs_data_bytes = 2**31  # outside a signed 32-bit int


def test_optional_fields_fall_back_to_the_preset_when_none():
    o = _core.ModemOptions(rs_data_bytes=20)
    assert o.rs_data_bytes == 20
    o.rs_data_bytes = 250  # too large with 8 parity bytes and the CRC
    with pytest.raises(_core.ConfigError):
        _core.sample_rate(o)
    o.rs_data_bytes = None
    assert _core.sample_rate(o) == 18000


def test_sample_rate_and_its_errors():
    assert _core.sample_rate() == 18000
    assert _core.sample_rate(_core.ModemOptions(baud=1200.0)) == 18000
    _core.ModemOptions(baud=123.0)  # nothing is checked on construction
    with pytest.raises(_core.ConfigError, match=r"^baud 123 is not supported; use one of 45, 300, 1200$"):
        _core.sample_rate(_core.ModemOptions(baud=123.0))
    with pytest.raises(_core.NyquistError) as info:
        _core.sample_rate(_core.ModemOptions(baud=1200.0, num_tones=16))
    assert type(info.value) is _core.NyquistError
    assert str(info.value).startswith("top tone ")
    with pytest.raises(_core.ConfigError, match=r"^num_tones must be 1 or a power of 2 >= 2, got 3$"):
        _core.sample_rate(_core.ModemOptions(num_tones=3))
    with pytest.raises(_core.ConfigError, match=r"^block_repeats must be >= 1$"):
        _core.sample_rate(_core.ModemOptions(block_repeats=0))


# Every call that builds a configuration from options.
CONFIG_CALLS = {
    "sample_rate": lambda o: _core.sample_rate(o),
    "tx": lambda o: _core.tx(b"x", o),
    "rx": lambda o: _core.rx(np.zeros(10, np.float32), o),
    "Receiver": lambda o: _core.Receiver(o, print),
}


@pytest.mark.parametrize("call", CONFIG_CALLS)
@pytest.mark.parametrize("spacing", [float("nan"), float("inf"), float("-inf")])
def test_a_non_finite_tone_spacing_is_a_config_error(call, spacing):
    options = _core.ModemOptions(tone_spacing_hz=spacing)
    with pytest.raises(_core.ConfigError) as info:
        CONFIG_CALLS[call](options)
    assert type(info.value) is _core.ConfigError
    assert str(info.value) == "tone_spacing_hz must be a finite number, got %s" % spacing


def test_a_huge_tone_count_is_a_nyquist_error_before_anything_is_sized():
    # 2^28 tones would take gigabytes of tone grid: under an address-space limit far below
    # that, only a check that comes first can answer.
    child = run_python(r"""
import os, resource
import numpy as np
import _core
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (mapped + (512 << 20), resource.RLIM_INFINITY))
options = _core.ModemOptions(num_tones=1 << 28)
calls = [lambda: _core.sample_rate(options), lambda: _core.tx(b"x", options),
         lambda: _core.rx(np.zeros(10, np.float32), options),
         lambda: _core.Receiver(options, print)]
for call in calls:
    try:
        call()
    except BaseException as e:
        print(type(e).__name__, e)
""")
    assert child.returncode == 0, child.stderr
    message = ("NyquistError top tone 80530637000 Hz exceeds Nyquist (9000 Hz) -- "
               "num_tones=268435456 at 300 baud needs more bandwidth than the sample rate provides")
    assert child.stdout.splitlines() == [message] * 4


def test_set_log_file_levels_and_replacement(tmp_path):
    first = tmp_path / "first.log"
    second = tmp_path / "second.log"
    samples = _core.tx(b"log me")
    _core.set_log_file(str(first))
    _core.rx(samples)
    _core.set_log_file(str(second), True)  # debug, given by position
    _core.rx(samples)
    _core.set_log_file(str(tmp_path / "missing" / "x.log"))  # switches the log off
    first_text = first.read_text()
    second_text = second.read_text()
    line = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (DEBUG|INFO|WARNING|ERROR) velkor\.\w+: ")
    assert " DEBUG " not in first_text
    assert " DEBUG " in second_text
    for text in (first_text, second_text):
        for l in text.splitlines():
            assert line.match(l), l
    with pytest.raises(TypeError):
        _core.set_log_file(12)  # path objects are welcome (test_paths.py), numbers are not

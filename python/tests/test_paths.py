"""File-name arguments (wav of tx and rx, set_log_file's path) are taken as open() takes them."""
import os
import pathlib

import pytest

import _core


class BytesPath:
    """An os.PathLike whose __fspath__ gives bytes."""

    def __init__(self, name):
        self.name = os.fsencode(name)

    def __fspath__(self):
        return self.name


# Each form of a file name, as a function of the file's bytes name in a directory.
NAME_FORMS = {
    "str": os.fsdecode,
    "bytes": lambda name: name,
    "pathlib.Path": lambda name: pathlib.Path(os.fsdecode(name)),
    "PathLike giving bytes": BytesPath,
}
# A name that is not UTF-8: open() reaches it as bytes, or as str through surrogate escapes.
FILE_NAMES = [b"air.wav", b"caf\xe9 air.wav"]


@pytest.fixture
def in_tmp_path(tmp_path, monkeypatch):
    """Runs the test in an empty directory, so that a file under the wrong name shows."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def files_in(directory):
    return sorted(os.listdir(os.fsencode(directory)))


@pytest.mark.parametrize("form", NAME_FORMS)
@pytest.mark.parametrize("name", FILE_NAMES)
def test_wav_names_the_file_itself(in_tmp_path, short_transmission, form, name):
    payload, _ = short_transmission
    path = NAME_FORMS[form](name)
    assert _core.tx(payload, wav=path) is None
    assert files_in(in_tmp_path) == [name]
    assert _core.rx(wav=path) == payload


@pytest.mark.parametrize("form", NAME_FORMS)
def test_log_file_path_names_the_file_itself(in_tmp_path, short_transmission, form):
    _, samples = short_transmission
    name = b"modem \xff.log"
    try:
        _core.set_log_file(NAME_FORMS[form](name), debug=True)
        _core.rx(samples)
    finally:
        _core.set_log_file(str(in_tmp_path / "missing" / "x.log"))  # logging off again
    assert files_in(in_tmp_path) == [name]
    assert b" DEBUG velkor." in (in_tmp_path / os.fsdecode(name)).read_bytes()


# Every call that takes a path, with the name under which it reports a bad one.
PATH_CALLS = {
    "tx wav": (lambda p: _core.tx(b"x", wav=p), "wav"),
    "rx wav": (lambda p: _core.rx(wav=p), "wav"),
    "set_log_file": (lambda p: _core.set_log_file(p), "path"),
}


@pytest.mark.parametrize("call", PATH_CALLS)
@pytest.mark.parametrize("bad", [12, 1.5, bytearray(b"a.wav"), ["a.wav"], memoryview(b"a.wav")],
                         ids=["int", "float", "bytearray", "list", "memoryview"])
def test_other_types_are_a_type_error_naming_the_argument(in_tmp_path, call, bad):
    run, argument = PATH_CALLS[call]
    with pytest.raises(TypeError, match=r"^%s: expected str, bytes or os\.PathLike object, not "
                       % argument):
        run(bad)
    assert files_in(in_tmp_path) == []


@pytest.mark.parametrize("call", PATH_CALLS)
@pytest.mark.parametrize("name", ["a\0b.wav", b"a\0b.wav"], ids=["str", "bytes"])
def test_an_embedded_nul_is_refused_before_a_shorter_name_is_opened(in_tmp_path, call, name):
    run, _ = PATH_CALLS[call]
    with pytest.raises(ValueError, match="embedded null byte"):
        run(name)
    assert files_in(in_tmp_path) == []


@pytest.mark.parametrize("call", ["tx wav", "rx wav"])
@pytest.mark.parametrize("name", ["", b""], ids=["str", "bytes"])
def test_an_empty_wav_path_is_refused_naming_the_argument(in_tmp_path, call, name):
    run, _ = PATH_CALLS[call]
    with pytest.raises(_core.ConfigError, match=r"^wav= needs a file path \(got an empty one\)$"):
        run(name)
    assert files_in(in_tmp_path) == []

"""The module's own descriptors stay off 0, 1 and 2.

A Python program may run with its standard streams closed (a daemon, `python3 job.py >&-`).
The log file and the WAV files that the module opens must not take those numbers: the
program's next os.write(1, ...) would land in the log, or its error output in a WAV file.
"""
import json
import os
import subprocess
import sys

CHILD = r"""
import errno, json, os, sys
import _core

def standard_streams_closed():
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
            return False
        except OSError as e:
            if e.errno != errno.EBADF:
                return False
    return True

log_path, wav_path, result_path = sys.argv[1:4]
for fd in (0, 1, 2):
    os.close(fd)
result = {}
_core.set_log_file(log_path, debug=True)
result["after set_log_file"] = standard_streams_closed()
_core.tx(b"kept off the standard streams", wav=wav_path)
result["after tx"] = standard_streams_closed()
during = []
got = _core.rx(wav=wav_path, on_bytes=lambda b: during.append(standard_streams_closed()))
result["while the WAV is read"] = bool(during) and all(during)
result["decoded"] = got == b"kept off the standard streams"
with open(result_path, "w") as f:  # this open may take 0 now: the module's are all closed
    json.dump(result, f)
"""


def test_log_and_wav_files_leave_closed_standard_streams_closed(tmp_path):
    result_path = tmp_path / "result.json"
    proc = subprocess.run(
        [sys.executable, "-c", CHILD, str(tmp_path / "modem.log"), str(tmp_path / "a.wav"),
         str(result_path)],
        env=dict(os.environ), timeout=120)
    assert proc.returncode == 0
    result = json.loads(result_path.read_text())
    assert result == {
        "after set_log_file": True,
        "after tx": True,
        "while the WAV is read": True,
        "decoded": True,
    }
    # The log got its lines and nothing else.
    assert "velkor.decode" in (tmp_path / "modem.log").read_text()

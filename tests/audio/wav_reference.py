"""Reference side of the WAV reader tests, run with Debian's python3 and python3-soundfile.

  wav_reference.py write OUT FORMAT SUBTYPE CHANNELS FRAMES SEED
      Writes FRAMES frames of seeded uniform noise in [-1, 1) at 18000 Hz, with -1.0 and the
      largest value below 1.0 in the first frames, through libsndfile (FORMAT "WAV" or
      "WAVEX" for the extensible header).
  wav_reference.py decode IN OUT
      Decodes IN with libsndfile as float64 (integers scaled by 2^-(bits-1), unsigned 8-bit
      offset by 128) and writes OUT: rate and channel count as little-endian uint32, then the
      samples as interleaved little-endian float64.
"""
import struct
import sys

import numpy as np
import soundfile as sf


def write(out, fmt, subtype, channels, frames, seed):
    rng = np.random.default_rng(seed)
    data = rng.uniform(-1.0, 1.0, size=(frames, channels))
    data[0, :] = -1.0
    data[1, :] = np.nextafter(1.0, 0.0)
    sf.write(out, data, 18000, format=fmt, subtype=subtype)


def decode(path, out):
    data, rate = sf.read(path, dtype="float64", always_2d=True)
    with open(out, "wb") as f:
        f.write(struct.pack("<II", rate, data.shape[1]))
        f.write(np.ascontiguousarray(data, dtype="<f8").tobytes())


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]),
              int(sys.argv[7]))
    elif sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])

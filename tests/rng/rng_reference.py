"""Reference outputs of NumPy's default generator and CPython's random module.

Reads cases from standard input, one a line: a generator name ("numpy" or "python"), a seed
and a list of operations, each a name followed by its arguments. Prints one line per case:
the results of each operation, space-separated, operations separated by " | ". Doubles are
printed as their IEEE-754 bit patterns. rng_dump prints the same for the C++ generators.

With --check-ziggurat it reads the C++ ziggurat tables (as rng_dump --ziggurat-tables prints
them) and checks them against NumPy's standard_normal at every layer's boundaries, by setting
the PCG64 state so that the next outputs are chosen values; it prints one line per
disagreement.
"""
import math
import random
import struct
import sys

import numpy as np


def bits_of(x):
    return struct.unpack("<Q", struct.pack("<d", float(x)))[0]


def numpy_case(seed, ops):
    g = np.random.default_rng(seed)
    bg = g.bit_generator
    out = []
    while ops:
        op = ops.pop(0)
        if op == "raw":
            vals = [int(bg.random_raw()) for _ in range(int(ops.pop(0)))]
        elif op == "u32":
            vals = [bg.ctypes.next_uint32(bg.ctypes.state) for _ in range(int(ops.pop(0)))]
        elif op == "double":
            vals = [bits_of(g.random()) for _ in range(int(ops.pop(0)))]
        elif op == "bounded":
            count, n = int(ops.pop(0)), int(ops.pop(0))
            vals = [int(g.integers(0, n)) for _ in range(count)]
        elif op == "perm":
            vals = [int(v) for v in g.permutation(int(ops.pop(0)))]
        elif op == "normal":
            vals = [bits_of(g.standard_normal()) for _ in range(int(ops.pop(0)))]
        elif op == "bytes":
            vals = list(g.bytes(int(ops.pop(0))))
        else:
            raise ValueError("unknown numpy operation " + op)
        out.append(vals)
    return out


def python_case(seed, ops):
    r = random.Random(seed)
    out = []
    while ops:
        op = ops.pop(0)
        if op == "u32":
            vals = [r.getrandbits(32) for _ in range(int(ops.pop(0)))]
        elif op == "random":
            vals = [bits_of(r.random()) for _ in range(int(ops.pop(0)))]
        elif op == "bits":
            count, k = int(ops.pop(0)), int(ops.pop(0))
            vals = [r.getrandbits(k) for _ in range(count)]
        elif op == "below":
            count, n = int(ops.pop(0)), int(ops.pop(0))
            vals = [r.randrange(n) for _ in range(count)]
        elif op == "randint":
            count, a, b = int(ops.pop(0)), int(ops.pop(0)), int(ops.pop(0))
            vals = [r.randint(a, b) for _ in range(count)]
        elif op == "choices":
            k, population = int(ops.pop(0)), bytes.fromhex(ops.pop(0))
            vals = r.choices(population, k=k)
        elif op == "choice":
            count, population = int(ops.pop(0)), bytes.fromhex(ops.pop(0))
            vals = [r.choice(population) for _ in range(count)]
        else:
            raise ValueError("unknown python operation " + op)
        out.append(vals)
    return out


# ---- ziggurat boundaries ------------------------------------------------------------------
PCG_MULT = (0x2360ED051FC65DA4 << 64) | 0x4385DF649FCCF645
MASK128 = (1 << 128) - 1


def generator_giving(first, second):
    """A Generator whose PCG64 outputs are first, then second (and then whatever follows).

    A state whose high word has its top six bits clear gives the output high XOR low (no
    rotation), so both states can be chosen; the increment joins them and the state before
    the first follows from the inverse of the multiplier.
    """
    s1 = first
    s2 = second
    if (s2 - s1 * PCG_MULT) % 2 == 0:  # the increment must be odd
        s2 = (1 << 64) | (second ^ 1)
    inc = (s2 - s1 * PCG_MULT) & MASK128
    s0 = ((s1 - inc) * pow(PCG_MULT, -1, 1 << 128)) & MASK128
    g = np.random.default_rng(0)
    st = g.bit_generator.state
    st["state"] = {"state": s0, "inc": inc}
    st["has_uint32"] = 0
    st["uinteger"] = 0
    g.bit_generator.state = st
    return g, s0, inc


def normal_and_draws(idx, rabs, u_bits):
    """standard_normal() after a 64-bit draw for layer idx with 52-bit value rabs, followed by
    a draw whose next_double is u_bits * 2^-53; also returns how many 64-bit draws it used."""
    g, s0, inc = generator_giving((rabs << 9) | idx, u_bits << 11)
    x = float(g.standard_normal())
    end = g.bit_generator.state["state"]["state"]
    used, s = 0, s0
    while s != end and used < 64:
        s = (s * PCG_MULT + inc) & MASK128
        used += 1
    return x, used


def check_ziggurat():
    tables = {}
    for line in sys.stdin:
        words = line.split()
        if words:
            tables[words[0]] = [int(w) for w in words[1:]]
    ki = tables["ki"]
    wi = [struct.unpack("<d", struct.pack("<Q", b))[0] for b in tables["wi"]]
    fi = [struct.unpack("<d", struct.pack("<Q", b))[0] for b in tables["fi"]]
    top = (1 << 52) - 1

    def wedge_accepts(idx, rabs, u_bits):
        x = rabs * wi[idx]
        return (fi[idx - 1] - fi[idx]) * (u_bits * 2.0**-53) + fi[idx] < math.exp(-0.5 * x * x)

    for idx in range(256):
        # wi: a 52-bit value of 1 gives the width itself (layer 1 passes its wedge with u = 0).
        x, _ = normal_and_draws(idx, 1, 0)
        if bits_of(x) != bits_of(wi[idx]):
            print("wi[%d]: NumPy %r, table %r" % (idx, x, wi[idx]))
        # ki: values below it are accepted with one draw, the value itself is not.
        if ki[idx] > 0:
            _, used = normal_and_draws(idx, ki[idx] - 1, 0)
            if used != 1:
                print("ki[%d]: %d not accepted at once" % (idx, ki[idx] - 1))
        if ki[idx] <= top:
            _, used = normal_and_draws(idx, ki[idx], 0)
            if used == 1:
                print("ki[%d]: %d accepted at once" % (idx, ki[idx]))
        if idx == 0:
            continue
        # fi: the uniform draw at which the wedge test flips, for points across the wedge.
        lo_rabs = max(ki[idx], 1)
        for rabs in sorted({lo_rabs, (lo_rabs + top) // 2, lo_rabs + (top - lo_rabs) // 9, top}):
            lo, hi = 0, 1 << 53
            while lo < hi:
                mid = (lo + hi) // 2
                if wedge_accepts(idx, rabs, mid):
                    lo = mid + 1
                else:
                    hi = mid
            if lo == 0 or lo == 1 << 53:
                continue
            _, before = normal_and_draws(idx, rabs, lo - 1)
            _, at = normal_and_draws(idx, rabs, lo)
            if before != 2 or at == 2:
                print("fi[%d], fi[%d]: wedge test flips elsewhere for %d" % (idx - 1, idx, rabs))


def main():
    if sys.argv[1:] == ["--check-ziggurat"]:
        check_ziggurat()
        return
    cases = {"numpy": numpy_case, "python": python_case}
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        results = cases[words[0]](int(words[1]), words[2:])
        print(" | ".join(" ".join(str(v) for v in vals) for vals in results))


if __name__ == "__main__":
    main()

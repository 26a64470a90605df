#!/usr/bin/env python3
"""Makes a reproducible tree of files with real bytes, to benchmark finding copies on.

usage: copiestree.py DEST [--files N] [--seed S]

N files (200,000 by default) in two levels of directories, of these kinds:
  30%  bytes of their own, 1 B to 32 KiB (small sizes repeat by chance)
  20%  bytes of their own, of four common sizes (1, 2, 4 and 8 KiB)
  20%  copies, 2 to 4 of each, 256 B to 32 KiB, in different directories
  15%  near-copies: one byte differs in the first, a middle or the last place
  10%  hard links to a file made before
   5%  empty
and 40 large files (8 MiB): 10 pairs of copies and 10 pairs that differ in one middle
byte, so that a whole file is read. About 1 GB in all.
"""
import argparse
import os
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dest")
    ap.add_argument("--files", type=int, default=200000)
    ap.add_argument("--seed", type=int, default=7)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    dirs = []
    for i in range(100):
        for j in range(20):
            d = os.path.join(a.dest, "d%03d" % i, "s%02d" % j)
            os.makedirs(d, exist_ok=True)
            dirs.append(d)
    made = []  # paths of files with bytes, for the links
    serial = 0

    def path():
        nonlocal serial
        serial += 1
        return os.path.join(rng.choice(dirs), "f%07d" % serial)

    def write(p, data):
        with open(p, "wb") as f:
            f.write(data)
        made.append(p)

    def loguniform(lo, hi):
        return int(lo * (hi / lo) ** rng.random())

    n = 0
    while n < a.files:
        kind = rng.random()
        if kind < 0.30:
            write(path(), os.urandom(loguniform(1, 32768)))
            n += 1
        elif kind < 0.50:
            write(path(), os.urandom(rng.choice((1024, 2048, 4096, 8192))))
            n += 1
        elif kind < 0.70:
            data = os.urandom(loguniform(256, 32768))
            for _ in range(rng.randint(2, 4)):
                write(path(), data)
                n += 1
        elif kind < 0.85:
            data = bytearray(os.urandom(loguniform(256, 32768)))
            write(path(), data)
            for at in (0, len(data) // 2, len(data) - 1):
                near = bytearray(data)
                near[at] ^= 1
                write(path(), near)
            n += 4
        elif kind < 0.95 and made:
            p = path()
            os.link(rng.choice(made), p)
            n += 1
        else:
            open(path(), "wb").close()
            n += 1
    big = os.path.join(a.dest, "big")
    os.makedirs(big, exist_ok=True)
    for i in range(10):
        data = os.urandom(8 << 20)
        write(os.path.join(big, "copy%d.a" % i), data)
        write(os.path.join(big, "copy%d.b" % i), data)
        near = bytearray(os.urandom(8 << 20))
        write(os.path.join(big, "near%d.a" % i), near)
        near[len(near) // 2] ^= 1
        write(os.path.join(big, "near%d.b" % i), near)

if __name__ == "__main__":
    main()

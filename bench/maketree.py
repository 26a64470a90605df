#!/usr/bin/env python3
"""Makes a reproducible directory tree to benchmark scans on.

usage: maketree.py DEST [--entries N] [--shape wide|source|chain] [--seed S]

Files are sparse (truncate), so a tree of half a million files costs little disk.

wide    breadth-first growth: 2 to 10 subdirectories and up to 45 files a directory,
        sizes with a long tail, some dot names, a few symbolic links.
source  a source checkout: directories 6 to 12 levels deep holding 3 to 20 small
        files each, as in a code base or node_modules.
chain   N directories each inside the one before, a 3-byte file in each: far deeper
        than PATH_MAX allows in one path, so it is made one level at a time.
"""
import argparse
import os
import random

EXTS = ["c", "h", "cc", "py", "js", "json", "md", "txt", "png", "o", "so", "", "tar.xz"]
ALPHA = "abcdefghijklmnopqrstuvwxyz0123456789_-ABCDEF"


def name(rng, lo, hi):
    return "".join(rng.choice(ALPHA) for _ in range(rng.randint(lo, hi)))


def make_file(rng, path, small):
    size = rng.randint(0, 16000) if small else int(rng.lognormvariate(7, 2.2))
    try:
        with open(path, "xb") as f:
            f.truncate(size)
        return 1
    except FileExistsError:
        return 0


def wide(rng, dest, limit):
    made, dirs = 0, [dest]
    i = 0
    while i < len(dirs) and made < limit:
        d = dirs[i]
        i += 1
        for _ in range(rng.randint(0, 45)):
            if made >= limit:
                break
            ext = rng.choice(EXTS)
            n = ("." if rng.random() < 0.03 else "") + name(rng, 1, 18) + ("." + ext if ext else "")
            made += make_file(rng, os.path.join(d, n), False)
        if rng.random() < 0.015:
            try:
                os.symlink("..", os.path.join(d, "parent-link"))
            except FileExistsError:
                pass
        fan = rng.randint(2, 10) if len(dirs) - i < 8000 else rng.randint(0, 2)
        for k in range(fan):
            sub = os.path.join(d, ("." if rng.random() < 0.02 else "") + "d%d_%s" % (k, name(rng, 2, 6)))
            if not os.path.isdir(sub):
                os.makedirs(sub)
                dirs.append(sub)
                made += 1
    return made


def source(rng, dest, limit):
    made = 0
    while made < limit:
        depth = rng.randint(6, 12)
        path = dest
        for level in range(depth):
            path = os.path.join(path, "m%d_%s" % (rng.randint(0, 3 if level < 3 else 6), name(rng, 2, 5)))
            if not os.path.isdir(path):
                os.makedirs(path, exist_ok=True)
                made += 1
            for _ in range(rng.randint(3, 20) if rng.random() < 0.5 else 0):
                ext = rng.choice(EXTS[:8])
                made += make_file(rng, os.path.join(path, name(rng, 3, 14) + "." + ext), True)
    return made


def chain(rng, dest, limit):
    fd = os.open(dest, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(limit):
        os.mkdir("d", dir_fd=fd)
        f = os.open("f", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd)
        os.ftruncate(f, 3)
        os.close(f)
        nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nxt
    os.close(fd)
    return 2 * limit


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dest")
    p.add_argument("--entries", type=int, default=500_000)
    p.add_argument("--shape", choices=["wide", "source", "chain"], default="wide")
    p.add_argument("--seed", type=int, default=7)
    a = p.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.dest, exist_ok=True)
    made = {"wide": wide, "source": source, "chain": chain}[a.shape](rng, a.dest, a.entries)
    print(made, "entries")


if __name__ == "__main__":
    main()

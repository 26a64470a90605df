#!/usr/bin/env python3
"""Runs each command once per round, in turn, for ROUNDS rounds (default 15), and prints
the fastest and the median time of each: interleaved, so that a noisy machine drifts
alike for all of them. Each command is split on blanks (no shell).

    ROUNDS=20 bench/interleave.py "CMD ARGS" "CMD ARGS" ...
"""
import os
import statistics
import subprocess
import sys
import time

commands = sys.argv[1:]
times = [[] for _ in commands]
quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
for c in commands:  # one warm-up run each
    subprocess.run(c.split(), **quiet)
for _ in range(int(os.environ.get("ROUNDS", "15"))):
    for i, c in enumerate(commands):
        start = time.perf_counter()
        subprocess.run(c.split(), **quiet)
        times[i].append(time.perf_counter() - start)
for c, t in zip(commands, times):
    print("%-75s fastest %.3f s  median %.3f s" % (c[:75], min(t), statistics.median(t)))

#!/usr/bin/env python3
"""Prints a hyperfine JSON export as a Markdown table, each mean's ratio to the first.

usage: table.py JSON [RATIO-HEADING]
"""
import json
import sys

results = json.load(open(sys.argv[1]))["results"]
heading = sys.argv[2] if len(sys.argv) > 2 else "ratio to the first"
base = results[0]["mean"]
print(f"| command | mean (s) | ± (s) | {heading} |")
print("|---|---:|---:|---:|")
for r in results:
    print(f"| `{r['command']}` | {r['mean']:.3f} | {r['stddev']:.3f} | {r['mean'] / base:.2f} |")

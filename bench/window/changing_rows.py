#!/usr/bin/env python3
"""A large table that changes on every run, for the window benchmark's watch of many rows:
prints a `ps aux`-like header and ROWS rows (default 100,000) with the same PIDs each time
and new CPU, memory and time figures, so that a refresh matches every row and marks cells.

Usage: changing_rows.py [ROWS]
"""
import random
import sys

rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
rand = random.Random()
lines = ["USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND"]
for i in range(rows):
    lines.append("user%-4d %7d %4.1f %4.1f %6d %5d ?        S    10:%02d   %d:%02d /usr/bin/worker-%d --queue %d"
                 % (i % 50, 1000 + i, rand.random() * 100, rand.random() * 5, 100000 + rand.randrange(90000),
                    rand.randrange(90000), i % 60, rand.randrange(60), rand.randrange(60), i, i % 7))
sys.stdout.write("\n".join(lines) + "\n")

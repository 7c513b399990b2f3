#!/usr/bin/env python3
"""A paced source for the window benchmark: prints RATE lines a second for SECONDS seconds
(default 100,000 for 10 s), in batches every 10 ms, each line about 42 bytes like a log.

Usage: paced_lines.py [RATE] [SECONDS]
"""
import sys
import time

rate = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
batch = max(1, rate // 100)
out = sys.stdout.buffer
start = time.monotonic()
n = 0
total = int(rate * seconds)
while n < total:
    lines = []
    for i in range(n, min(total, n + batch)):
        lines.append(b"%09d INFO worker-%02d done in %4d us\n" % (i, i % 16, i % 9973))
    out.write(b"".join(lines))
    out.flush()
    n += len(lines)
    # Keep to the schedule rather than to a sleep per batch, so the rate holds under load.
    lag = start + n / rate - time.monotonic()
    if lag > 0:
        time.sleep(lag)

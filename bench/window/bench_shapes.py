#!/usr/bin/env python3
"""Outputs of hostile shapes in the real window and in tabulo-table: memory and time.

Benchmark, not a test: it prints figures and judges nothing. scripts/bench-shapes.sh builds
what it needs and calls this.

Shapes (deterministic, written once into --data): 10,000 columns, 5,000 duplicate titles (and
both again with many rows), one 50 MB line of short words, one 50 MB line without blanks,
1,000,000 empty lines. For each,
`cat FILE` is typed into the window (its own Xvfb, trace on): the time to the run's end and
to rows drawn, the GUI thread's longest stall, and peak memory above idle against the size of
the output; then tabulo-table on the same file: time and peak memory against the size. Last,
Ctrl+Q is pressed while the 50 MB line of words is being shown: the time until the window is
gone.
"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_window import Window, Xvfb, wait_until, window_run  # noqa: E402

WORDS = "a an the of to in is it on at by or we be do go up".split()


def write_shapes(folder):
    os.makedirs(folder, exist_ok=True)
    r = random.Random(20261218)

    def make(name, produce):
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            with open(path + ".part", "w") as f:
                produce(f)
            os.rename(path + ".part", path)
        return path

    def columns(f):
        f.write(" ".join(f"c{i}" for i in range(10000)) + "\n")
        for _ in range(5):
            f.write(" ".join(str(r.randint(0, 99)) for _ in range(10000)) + "\n")

    def duplicates(f):
        f.write(" ".join("name" for _ in range(5000)) + "\n")
        for _ in range(2):
            f.write(" ".join(str(r.randint(100, 999)) for _ in range(5000)) + "\n")

    # The same shapes with enough rows that what they cost a byte shows beside what any grid
    # costs at all.
    def columns_rows(f):
        f.write(" ".join(f"c{i}" for i in range(10000)) + "\n")
        row = " ".join(str(r.randint(0, 99)) for _ in range(10000)) + "\n"
        for _ in range(500):
            f.write(row)

    def duplicates_rows(f):
        f.write(" ".join("name" for _ in range(5000)) + "\n")
        row = " ".join(str(r.randint(100, 999)) for _ in range(5000)) + "\n"
        for _ in range(1000):
            f.write(row)

    def words(f):
        out, n = [], 0
        while n < 50_000_000:
            w = r.choice(WORDS)
            out.append(w)
            n += len(w) + 1
        f.write(" ".join(out) + "\n")

    def no_blanks(f):
        f.write("x" * 50_000_000 + "\n")

    def empty(f):
        f.write("\n" * 1_000_000)

    return [("10,000 columns", make("columns_10k.txt", columns)),
            ("5,000 duplicate titles", make("duplicates_5k.txt", duplicates)),
            ("10,000 columns × 500 rows", make("columns_10k_rows.txt", columns_rows)),
            ("5,000 duplicate titles × 1,000 rows", make("duplicates_5k_rows.txt", duplicates_rows)),
            ("50 MB line of short words", make("words_50mb.txt", words)),
            ("50 MB line without blanks", make("no_blanks_50mb.txt", no_blanks)),
            ("1,000,000 empty lines", make("empty_lines_1m.txt", empty))]


def table_run(tool, path):
    """tabulo-table on the file, started by /usr/bin/time: a process started from this one
    would count this one's memory as its own from the start."""
    with open(path, "rb") as source:
        done = subprocess.run(["/usr/bin/time", "-f", "%e %M", tool, "cat"], stdin=source,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds, kb = done.stderr.strip().splitlines()[-1].split()
    return {"s": float(seconds), "peak_mb": int(kb) / 1024}


def quit_while_showing(app, display, scratch, command):
    """Ctrl+Q half a second after Enter: seconds until the process is gone."""
    w = Window(app, display, scratch, "quit")
    try:
        w.wait_idle()
        w.focus()
        w.type(command)
        w.key("Return")
        wait_until(lambda: w.last("run_start"), 10)
        time.sleep(0.5)
        pressed = time.monotonic()
        w.key("ctrl+q")
        try:
            w.proc.wait(120)
        except Exception:
            return float("nan")
        return time.monotonic() - pressed
    finally:
        if w.proc.poll() is None:
            w.proc.kill()
            w.proc.wait()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--generate":
        write_shapes(sys.argv[2])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--data", required=True)
    args = parser.parse_args()

    # Made by a process of its own: a child's peak memory as the system counts it starts
    # from its parent's, and making the 50 MB line takes this one to hundreds of megabytes.
    subprocess.run([sys.executable, os.path.abspath(__file__), "--generate", args.data], check=True)
    shapes = write_shapes(args.data)
    xvfb = Xvfb()
    scratch = tempfile.mkdtemp(prefix="bench-shapes-")
    results = []
    try:
        for label, path in shapes:
            print(f"== {label}", file=sys.stderr, flush=True)
            size = os.path.getsize(path)
            win = window_run(args.app, xvfb.display, scratch, f"s{len(results)}", f"cat {path}", size)
            tab = table_run(args.table, path)
            results.append((label, size, win, tab))
        print("== Ctrl+Q while the 50 MB line of words is shown", file=sys.stderr, flush=True)
        quit_s = quit_while_showing(args.app, xvfb.display, scratch, f"cat {shapes[4][1]}")
    finally:
        xvfb.stop()

    print(f"Machine: {os.cpu_count()} cores, load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print()
    print("| shape | MB | window: Enter to end s | rows drawn s | longest stall ms | peak − idle MB "
          "| (peak − idle) / output | tabulo-table s | tabulo-table peak MB | peak / output |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, size, win, tab in results:
        mb = size / 1e6
        above = win["peak_mb"] - win["idle_mb"]
        drawn = "—" if math.isnan(win["rows_s"]) else f"{win['rows_s']:.2f}"  # no rows: nothing drawn
        print(f"| {label} | {mb:.2f} | {win['end_s']:.2f} | {drawn} | {win['stall_ms']:.0f} "
              f"| {above:.1f} | {win['per_size']:.1f}× | {tab['s']:.2f} | {tab['peak_mb']:.1f} "
              f"| {tab['peak_mb'] * 1024 * 1024 / size:.1f}× |")
    print()
    print(f"Ctrl+Q half a second after Enter on the 50 MB line of words: the window was gone after {quit_s:.2f} s")


if __name__ == "__main__":
    main()

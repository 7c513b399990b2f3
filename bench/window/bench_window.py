#!/usr/bin/env python3
"""The real window against tabulo-table and a terminal (tmux) on the same inputs, in one run.

Benchmark, not a test: it prints figures, and ratios beside the peers, and judges nothing.
scripts/bench-window.sh builds what it needs and calls this; see there for the options.

For each large output (`cat FILE`) and for a paced source (a script printing lines at a
fixed rate), the window is started under its own Xvfb with TABULO_BENCH_TRACE set, the
command line is typed and Enter pressed; the trace says when the run started, when its rows
were first drawn and how late the GUI thread's 16 ms ticks came (the longest stall).
Peak memory and CPU time are read from /proc. Then `watch`-style refreshes: `ps aux` every
2 s for 60 s in the window and `watch -n 2 ps aux` in tmux, CPU per core; and a watch of a
table of 100,000 rows whose figures change on every run (changing_rows.py), every 2 s, for
the GUI thread's longest stall while each refresh is matched and marked.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def own_cpu(pid):
    """User + system seconds of the process itself (children it reaped not counted)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def wait_until(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            sys.exit("bench-window: Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Window:
    """One start of the window with a private HOME and the trace on."""

    def __init__(self, app, display, scratch, name, extra_env=None):
        self.display = display
        self.trace = os.path.join(scratch, name + ".trace")
        home = os.path.join(scratch, name + ".home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   TABULO_BENCH_TRACE=self.trace, TABULO_COLOR_SCHEME="light")
        env.setdefault("QT_QUICK_BACKEND", "software")
        env.update(extra_env or {})
        env.pop("XDG_CONFIG_HOME", None)
        self.launched = time.monotonic()
        self.proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def events(self):
        try:
            with open(self.trace) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            parts = line.split()
            if len(parts) >= 2:
                out.append((float(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
        return out

    def last(self, event, after=0.0):
        found = [e for e in self.events() if e[1] == event and e[0] >= after]
        return found[-1] if found else None

    def wait_idle(self, quiet=1.0, timeout=30):
        """Waits for the first frame, then for `quiet` seconds without one; the last frame."""
        if not wait_until(lambda: self.last("frame"), timeout):
            sys.exit("bench-window: the window draws nothing")
        def settled():
            frame = self.last("frame")
            return frame if time.monotonic() - frame[0] >= quiet else None
        return wait_until(settled, timeout)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True).stdout

    def focus(self):
        # No window manager: the keyboard goes to the main window itself, not to Qt's 1x1
        # helper windows.
        for w in self.xdotool("search", "--sync", "--name", "^Tabulo$").split():
            if "Geometry: 1x1" not in self.xdotool("getwindowgeometry", w):
                self.xdotool("windowfocus", w)

    def type(self, text):
        self.xdotool("type", "--delay", "5", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "80", *keys)

    def quit(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def window_run(app, display, scratch, name, command, size):
    w = Window(app, display, scratch, name)
    try:
        idle = w.wait_idle()
        start = w.last("start")
        idle_rss = status_kb(w.pid, "VmRSS")
        w.focus()
        w.type(command)
        cpu0 = own_cpu(w.pid)
        w.key("Return")
        run_start = wait_until(lambda: w.last("run_start"), 10)
        if not run_start:
            sys.exit(f"bench-window: {name}: Enter started no run")
        end = wait_until(lambda: w.last("run_end", run_start[0]), 600, 0.1)
        rows = wait_until(lambda: w.last("rows_shown", run_start[0]), 30, 0.1)
        time.sleep(1.5)  # the trace keeps timing the GUI thread a second past the end
        cpu = own_cpu(w.pid) - cpu0
        peak = status_kb(w.pid, "VmHWM")
        stalls = [float(e[2]) for e in w.events() if e[1] == "stall" and run_start[0] <= e[0] <= end[0] + 1.0]
        return {
            "start_to_idle": idle[0] - w.launched,
            "start_frames": sum(1 for e in w.events() if e[1] == "frame" and e[0] <= idle[0]),
            "idle_mb": idle_rss / 1024,
            "rows_s": rows[0] - run_start[0] if rows else float("nan"),
            "end_s": end[0] - run_start[0],
            "rows": int(rows[2]) if rows else 0,
            "stall_ms": max(stalls, default=0.0),
            "peak_mb": peak / 1024,
            "per_size": (peak - idle_rss) * 1024 / size if size else float("nan"),
            "cpu_s": cpu,
            "start_line_s": start[0] - w.launched if start else float("nan"),
        }
    finally:
        w.quit()


def table_run(tool, source_argv, command):
    """tabulo-table fed by the source: wall time, its peak memory and CPU."""
    t0 = time.monotonic()
    source = subprocess.Popen(source_argv, stdout=subprocess.PIPE)
    parser = subprocess.Popen([tool, command], stdin=source.stdout, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    source.stdout.close()
    _, status, usage = os.wait4(parser.pid, 0)
    t1 = time.monotonic()
    source.wait()
    parser.returncode = os.waitstatus_to_exitcode(status)
    return {"s": t1 - t0, "peak_mb": usage.ru_maxrss / 1024, "cpu_s": usage.ru_utime + usage.ru_stime,
            "ok": parser.returncode == 0}


class Tmux:
    """A tmux server of its own, detached, 200x50: a terminal that draws to no screen."""

    def __init__(self):
        self.socket = f"bench-window-{os.getpid()}"
        self.run("new-session", "-d", "-x", "200", "-y", "50", "sleep 100000")
        self.pid = int(self.run("display-message", "-p", "#{pid}").strip())

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=True).stdout

    def command(self, argv_text):
        """Runs the shell command in a new window; wall time and the server's own CPU."""
        cpu0 = own_cpu(self.pid)
        t0 = time.monotonic()
        self.run("new-window", "-d", f"{argv_text}; tmux -L {self.socket} wait-for -S done")
        self.run("wait-for", "done")
        return {"s": time.monotonic() - t0, "cpu_s": own_cpu(self.pid) - cpu0}

    def watch(self, seconds, interval, command="ps aux"):
        cpu0 = own_cpu(self.pid)
        window, pane = self.run("new-window", "-d", "-P", "-F", "#{window_id} #{pane_pid}",
                                f"exec watch -n {interval} {command}").split()
        time.sleep(seconds)
        cpu = own_cpu(self.pid) - cpu0 + own_cpu(int(pane))
        self.run("kill-window", "-t", window)
        return cpu / seconds

    def stop(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def window_watch(app, display, scratch, seconds, interval, command="ps aux", stalls=False):
    """A watch of `command` in the window: CPU per core, frames, and with `stalls` the GUI
    thread's longest stall over the ticks (whose timing adds to the CPU)."""
    name = "watch-stalls" if stalls else "watch"
    w = Window(app, display, scratch, name, {"TABULO_BENCH_STALLS": "all"} if stalls else None)
    try:
        w.wait_idle()
        w.focus()
        w.type(command)
        # Tab to Watch (the star takes no focus, Run is next), Enter presses it; in the
        # interval dialog the last interval is selected: type over it, Tab to OK.
        w.key("Tab", "Tab", "Return")
        time.sleep(0.5)
        w.type(str(interval))
        w.key("Tab", "Tab", "Return")
        first = wait_until(lambda: w.last("run_start"), 10)
        if not first:
            sys.exit("bench-window: the watch did not start")
        wait_until(lambda: w.last("run_end", first[0]), 30)
        time.sleep(0.5)
        t0 = time.monotonic()
        cpu0 = own_cpu(w.pid)
        time.sleep(seconds)
        cpu = own_cpu(w.pid) - cpu0
        t1 = time.monotonic()
        events = [e for e in w.events() if t0 <= e[0] <= t1]
        ticks = sum(1 for e in events if e[1] == "run_start")
        frames = sum(1 for e in events if e[1] == "frame")
        stall = max((float(e[2]) for e in events if e[1] == "stall"), default=0.0)
        return {"cpu_share": cpu / (t1 - t0), "ticks": ticks, "frames": frames, "stall_ms": stall}
    finally:
        w.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--paced", required=True)
    parser.add_argument("--changing", required=True)
    parser.add_argument("--watch-seconds", type=float, default=60)
    parser.add_argument("--skip-watch", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    xvfb = Xvfb()
    tmux = Tmux()
    scratch = tempfile.mkdtemp(prefix="bench-window-")
    rows = []
    try:
        cases = [(os.path.basename(f), f"cat {f}", ["cat", f], f"cat {f}", os.path.getsize(f)) for f in args.files]
        cases.append(("paced 100k lines/s x 10 s", f"python3 {args.paced}", ["python3", args.paced],
                      f"python3 {args.paced}", None))
        for label, command, source, shell_text, size in cases:
            print(f"== {label}", file=sys.stderr, flush=True)
            win = window_run(args.app, xvfb.display, scratch, f"w{len(rows)}", command, size or 0)
            tab = table_run(args.table, source, command)
            term = tmux.command(shell_text)
            if size is None:
                size = sum(len(l) for l in subprocess.run(["python3", args.paced, "100000", "10"],
                                                          capture_output=True).stdout.splitlines(True))
                win["per_size"] = (win["peak_mb"] - win["idle_mb"]) * 1024 * 1024 / size
            rows.append((label, size, win, tab, term))
        watch = big_watch = None
        if not args.skip_watch:
            print("== watch ps aux every 2 s", file=sys.stderr, flush=True)
            watch = (window_watch(args.app, xvfb.display, scratch, args.watch_seconds, 2),
                     tmux.watch(args.watch_seconds, 2))
            print("== watch 100,000 changing rows every 2 s", file=sys.stderr, flush=True)
            changing = f"python3 {args.changing}"
            big_watch = (window_watch(args.app, xvfb.display, scratch, args.watch_seconds / 2, 2, changing, True),
                         tmux.watch(args.watch_seconds / 2, 2, changing))
    finally:
        tmux.stop()
        xvfb.stop()

    print(f"Machine: {os.cpu_count()} cores, load average {' '.join(open('/proc/loadavg').read().split()[:3])}; "
          f"rendering: {os.environ.get('QT_QUICK_BACKEND', 'software')}")
    print()
    print("| input | MB | window: Enter to rows s | tabulo-table s | ratio | tmux s "
          "| window longest stall ms | window peak RSS MB | (peak − idle) / output | tabulo-table peak / output "
          "| window CPU s | tabulo-table CPU s | tmux CPU s | window / tmux CPU |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, size, win, tab, term in rows:
        mb = size / 1e6
        print(f"| {label} | {mb:.1f} | {win['rows_s']:.2f} | {tab['s']:.2f} | {win['rows_s'] / tab['s']:.1f}× "
              f"| {term['s']:.2f} | {win['stall_ms']:.0f} | {win['peak_mb']:.0f} | {win['per_size']:.1f}× "
              f"| {tab['peak_mb'] * 1024 * 1024 / size:.1f}× | {win['cpu_s']:.2f} | {tab['cpu_s']:.2f} "
              f"| {term['cpu_s']:.2f} | {win['cpu_s'] / max(term['cpu_s'], 0.01):.1f}× |")
    print()
    starts = [r[2] for r in rows]
    print(f"Start to idle (launch to the last frame before a quiet second): "
          f"{', '.join('%.2f' % w['start_to_idle'] for w in starts)} s; frames drawn meanwhile: "
          f"{', '.join(str(w['start_frames']) for w in starts)}; idle RSS {starts[0]['idle_mb']:.0f} MB")
    if watch:
        win, term = watch
        print(f"Watch `ps aux` every 2 s for {args.watch_seconds:.0f} s: window {win['cpu_share'] * 100:.2f} % of a core "
              f"({win['frames']} frames over {win['ticks']} ticks), `watch` in tmux {term * 100:.2f} % "
              f"({win['cpu_share'] / max(term, 1e-4):.1f}×)")
    if big_watch:
        win, term = big_watch
        print(f"Watch of 100,000 rows changing on every run, every 2 s for {args.watch_seconds / 2:.0f} s: "
              f"window longest stall {win['stall_ms']:.0f} ms over {win['ticks']} ticks, "
              f"{win['cpu_share'] * 100:.1f} % of a core ({win['frames']} frames), "
              f"`watch` in tmux {term * 100:.1f} % (the source's own CPU not counted in either)")
    bad = [label for label, _, _, tab, _ in rows if not tab["ok"]]
    if bad:
        print(f"tabulo-table failed on: {', '.join(bad)}")


if __name__ == "__main__":
    main()

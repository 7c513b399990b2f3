#!/usr/bin/env bash
# Benchmarks, not tests: prints figures and never judges them.
#
#   1. generates large realistic command outputs with gen_outputs.py (once; kept in the
#      build directory),
#   2. builds the release preset (bench_parse and tabulo-table),
#   3. runs bench_parse: ParserFactory::parse per command, the other stages of
#      tabulo-table, and the linearity probes,
#   4. runs tabulo-table and jc on the same files, side by side, and prints a table of
#      throughput, their ratio and tabulo-table's peak memory against the input size.
#
# Usage: scripts/bench.sh [--data DIR] [--filter REGEX] [--no-parse] [--no-cli] [--no-build]
#   --data DIR      where the generated outputs live (default build/release/bench-data)
#   --filter REGEX  passed to bench_parse as --benchmark_filter (e.g. '^parse/')
#   --no-parse      skip bench_parse;  --no-cli  skip the tabulo-table/jc comparison
#   --no-build      use the binaries already built
# Environment: TABULO_BENCH_GENERATOR  gen_outputs.py, when ../shared/bench beside the
#              repository does not have it;  BENCH_RUNS (default 3) and BENCH_JC_RUNS
#              (default 1): runs per file, the fastest counts.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/release"
DATA="$BUILD/bench-data"
RESULTS="$BUILD/bench-results"
FILTER=""
RUN_PARSE=1
RUN_CLI=1
BUILD_FIRST=1

while [ $# -gt 0 ]; do
  case "$1" in
    --data) DATA=${2:?--data needs a directory}; shift 2 ;;
    --filter) FILTER=${2:?--filter needs a regular expression}; shift 2 ;;
    --no-parse) RUN_PARSE=0; shift ;;
    --no-cli) RUN_CLI=0; shift ;;
    --no-build) BUILD_FIRST=0; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

GENERATOR="$ROOT/../shared/bench/gen_outputs.py"
if [ ! -f "$GENERATOR" ]; then
  GENERATOR=${TABULO_BENCH_GENERATOR:-}
fi
if [ -z "$GENERATOR" ] || [ ! -f "$GENERATOR" ]; then
  echo "bench.sh: gen_outputs.py not found in ../shared/bench beside the repository;" \
       "set TABULO_BENCH_GENERATOR to its path" >&2
  exit 1
fi

if [ ! -f "$DATA/.generated" ] || [ "$GENERATOR" -nt "$DATA/.generated" ]; then
  echo "== Generating outputs into $DATA"
  mkdir -p "$DATA"
  python3 "$GENERATOR" "$DATA"
  touch "$DATA/.generated"
fi

if [ "$BUILD_FIRST" = 1 ]; then
  echo "== Building the release preset (bench_parse, tabulo-table)"
  # The tests are not needed for benchmarking and would only lengthen the build.
  (cd "$ROOT" && cmake --preset release -DTABULO_BUILD_TESTS=OFF >/dev/null)
  cmake --build "$BUILD" -j2 --target bench_parse tabulo-table
fi
mkdir -p "$RESULTS"

echo "== Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$RUN_PARSE" = 1 ]; then
  echo "== bench_parse (rates are per CPU second; peak/in and kept/in: heap of one parse over input size)"
  args=("--benchmark_out=$RESULTS/bench_parse.json" --benchmark_out_format=json)
  if [ -n "$FILTER" ]; then args+=("--benchmark_filter=$FILTER"); fi
  "$BUILD/bench/bench_parse" "${args[@]}" "$DATA"
fi

if [ "$RUN_CLI" = 1 ]; then
  echo "== tabulo-table against jc (JSON output to /dev/null; fastest of the runs)"
  python3 - "$BUILD/tools/tabulo-table" "$DATA" "$RESULTS/cli.txt" <<'PY'
import os, re, shutil, subprocess, sys, tempfile, time

table_tool, data, report_path = sys.argv[1:4]
runs = int(os.environ.get("BENCH_RUNS", "3"))
jc_runs = int(os.environ.get("BENCH_JC_RUNS", "1"))

# file, command line for tabulo-table, jc parser option
CASES = [
    ("ls_l_200k.txt", "ls -l", "--ls"),
    ("ps_aux_100k.txt", "ps aux", "--ps"),
    ("dpkg_l_50k.txt", "dpkg -l", "--dpkg-l"),
    ("df_h_10k.txt", "df -h", "--df"),
    ("vmstat_100k.txt", "vmstat 1", "--vmstat"),
    ("ss_100k.txt", "ss -antup", "--ss"),
    ("netstat_100k.txt", "netstat -antup", "--netstat"),
    ("systemctl_20k.txt", "systemctl list-units", "--systemctl"),
    ("docker_ps_20k.txt", "docker ps", None),
    ("free.txt", "free", "--free"),
    ("free_h.txt", "free -h", "--free"),
    ("lscpu.txt", "lscpu", "--lscpu"),
    ("ip_a.txt", "ip a", None),  # jc's --ip-address reads address strings, not `ip a`
]

jc = shutil.which("jc")
jc_parsers = set()
if jc:
    help_text = subprocess.run([jc, "--help"], capture_output=True, text=True).stdout
    jc_parsers = set(re.findall(r"^\s+(--[a-z0-9-]+)\s", help_text, re.M))


def peak_rss(argv, path):
    """Peak RSS in bytes, measured by /usr/bin/time: a process started straight from this
    script would count the script's own memory, which Linux carries over into the child's
    maximum across fork and exec."""
    with tempfile.NamedTemporaryFile("r") as out, open(path, "rb") as stdin, open(os.devnull, "wb") as sink:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, stdin=stdin, stdout=sink,
                       stderr=subprocess.DEVNULL)
        lines = out.read().split()
    return int(lines[-1]) * 1024 if lines and lines[-1].isdigit() else 0


def run_once(argv, path):
    """Wall seconds, CPU seconds (user+system), peak RSS in bytes, exit code, stderr."""
    with open(path, "rb") as stdin, open(os.devnull, "wb") as stdout, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        message = err.read().decode("utf-8", "replace").strip().splitlines()
    return wall, usage.ru_utime + usage.ru_stime, peak_rss(argv, path), proc.returncode, message


def best_of(n, argv, path):
    results = [run_once(argv, path) for _ in range(n)]
    failed = [r for r in results if r[3] != 0]
    if failed:
        return None, failed[0]
    return (min(r[0] for r in results), min(r[1] for r in results), min(r[2] for r in results)), None


empty = tempfile.NamedTemporaryFile(delete=False)
empty.close()
base = best_of(runs, [table_tool, "cat"], empty.name)[0]
os.unlink(empty.name)
base_rss = base[2] if base else 0

rows = []
for name, command, jc_option in CASES:
    path = os.path.join(data, name)
    if not os.path.exists(path):
        continue
    size = os.path.getsize(path)
    mb = size / 1e6
    tt, tt_fail = best_of(runs, [table_tool, command], path)
    if tt is None:
        rows.append((name, mb, "tabulo-table failed: " + (tt_fail[4][0] if tt_fail[4] else f"exit {tt_fail[3]}")))
        continue
    if not jc:
        jc_note, j = "jc not installed", None
    elif not jc_option or jc_option not in jc_parsers:
        jc_note, j = "no jc parser", None
    else:
        j, j_fail = best_of(jc_runs, [jc, jc_option], path)
        jc_note = None if j else f"jc failed (exit {j_fail[3]})"
    rows.append((name, mb, tt, j, jc_note, size))

SMALL = 100_000  # below this, process start-up is all there is to time


def cols(widths, cells):
    return " | ".join(f"{c:>{w}}" if i else f"{c:<{w}}" for i, (w, c) in enumerate(zip(widths, cells)))


widths = [20, 7, 17, 13, 13, 22]
lines = [cols(widths, ["file", "MB", "tabulo-table MB/s", "jc MB/s", "tabulo/jc", "peak RSS MB, /in, -base"]),
         cols(widths, ["", "", "cpu     wall", "cpu   wall", "cpu   wall", ""])]
lines.append("-" * len(lines[0]))
for row in rows:
    if len(row) == 3:
        lines.append(cols(widths[:3], [row[0], f"{row[1]:.2f}", row[2]]))
        continue
    name, mb, tt, j, jc_note, size = row
    small = size < SMALL

    def rate(r):
        # MB/s per CPU second and per elapsed second; milliseconds for tiny inputs.
        if small:
            return f"{r[1] * 1e3:.0f}ms {r[0] * 1e3:.0f}ms"
        return f"{mb / max(r[1], 1e-6):.1f} {mb / max(r[0], 1e-6):.1f}"

    if j:
        jc_cols = [rate(j), f"{j[1] / max(tt[1], 1e-6):.1f}x {j[0] / max(tt[0], 1e-6):.1f}x"]
    else:
        jc_cols = [jc_note, ""]
    rss = tt[2]
    mem = f"{rss / 1e6:.1f}" if small else \
        f"{rss / 1e6:.1f}, {rss / size:.2f}, {(rss - base_rss) / size:.2f}"
    lines.append(cols(widths, [name, f"{mb:.2f}", rate(tt)] + jc_cols + [mem]))
lines.append("")
lines.append("cpu: input MB per CPU second (user+system) of the process; wall: per elapsed second;")
lines.append(f"  inputs under {SMALL // 1000} kB show milliseconds per run instead (start-up bound).")
lines.append("tabulo/jc: how many times faster tabulo-table is.")
lines.append(f"peak RSS: of tabulo-table; /in: over the input size; -base: without the {base_rss / 1e6:.1f} MB"
             " it peaks at on empty input (shared libraries).")

# Start-up cost on a two-line input, where a script tool spends all its time: the mean CPU
# time of many runs (one run is below the clock's 1 ms resolution) and the largest peak RSS.
tiny = tempfile.NamedTemporaryFile("w", delete=False, suffix=".txt")
tiny.write("Filesystem Size Used Avail Use% Mounted on\n/dev/sda1 20G 5.1G 14G 27% /\n")
tiny.close()


def mean_of(n, argv):
    results = [run_once(argv, tiny.name) for _ in range(n)]
    if any(r[3] != 0 for r in results):
        return None
    return sum(r[1] for r in results) / n, max(r[2] for r in results)


tiny_true = mean_of(max(runs, 50), ["/bin/true"])
tiny_tt = mean_of(max(runs, 50), [table_tool, "df -h"])
tiny_jc = mean_of(max(jc_runs, 5), [jc, "--df"]) if jc and "--df" in jc_parsers else None
os.unlink(tiny.name)
lines.append("")
lines.append("two-line df -h input: mean CPU per run, peak RSS")
# /bin/true shows what merely starting a process costs on this machine at this load.
for label, r in (("/bin/true", tiny_true), ("tabulo-table", tiny_tt), ("jc", tiny_jc)):
    lines.append(f"  {label:<13} " + (f"{r[0] * 1e3:6.2f} ms  {r[1] / 1e6:5.1f} MB" if r else "failed or missing"))
if tiny_tt and tiny_jc:
    lines.append(f"  jc / tabulo-table: {tiny_jc[0] / max(tiny_tt[0], 1e-9):.0f}x CPU,"
                 f" {tiny_jc[1] / max(tiny_tt[1], 1):.1f}x memory")
text = "\n".join(lines)
print(text)
with open(report_path, "w") as f:
    f.write(text + "\n")
PY
  echo "(table saved in $RESULTS/cli.txt)"
fi

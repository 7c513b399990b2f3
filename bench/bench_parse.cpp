// Parse throughput of ParserFactory::parse on large generated command outputs, and the
// linearity probes: one very long line and very many blank lines, at growing sizes.
//
// Usage: bench_parse [benchmark options] [DIR]
// DIR holds the files written by gen_outputs.py; without it TABULO_BENCH_DATA is used.

#include "core/local_text.h"
#include "core/parser_factory.h"
#include "core/table_export.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

// ---------------------------------------------------------------------------------------
// Counting allocator. The rows of a result are the memory that grows with the input, and
// they are all made through operator new, so counting it measures the cost of a parse
// without the noise of the process's fixed libraries (ru_maxrss is printed at the end too).

namespace {
std::atomic<std::size_t> g_liveBytes{0};
std::atomic<std::size_t> g_peakBytes{0};

void *countedAlloc(std::size_t n)
{
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const std::size_t got = malloc_usable_size(p);
    const std::size_t live = g_liveBytes.fetch_add(got, std::memory_order_relaxed) + got;
    std::size_t peak = g_peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
}

void countedFree(void *p) noexcept
{
    if (!p)
        return;
    g_liveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void *operator new(std::size_t n)
{
    return countedAlloc(n);
}
void *operator new[](std::size_t n)
{
    return countedAlloc(n);
}
void operator delete(void *p) noexcept
{
    countedFree(p);
}
void operator delete[](void *p) noexcept
{
    countedFree(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    countedFree(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    countedFree(p);
}

namespace {

using tabulo::ParserFactory;
using tabulo::ResultRows;
using Text = std::shared_ptr<const std::string>;

constexpr double kMB = 1e6;

struct Measured
{
    std::size_t rows = 0;
    std::size_t peakBytes = 0; // heap above what was live before the parse
    std::size_t keptBytes = 0; // heap the result still holds afterwards
};

// One parse outside the timed loop, with the allocator watched.
Measured measureOnce(const std::string &command, const Text &text)
{
    const std::size_t before = g_liveBytes.load();
    g_peakBytes.store(before);
    Measured m;
    {
        const ResultRows rows = ParserFactory::parse(command, text);
        m.rows = rows.size();
        m.keptBytes = g_liveBytes.load() - before;
    }
    m.peakBytes = g_peakBytes.load() - before;
    return m;
}

void setMemoryCounters(benchmark::State &state, const Measured &m, std::size_t inputBytes)
{
    state.counters["rows"] = double(m.rows);
    state.counters["peak_MB"] = double(m.peakBytes) / kMB;
    state.counters["peak/in"] = inputBytes ? double(m.peakBytes) / double(inputBytes) : 0.0;
    state.counters["kept/in"] = inputBytes ? double(m.keptBytes) / double(inputBytes) : 0.0;
}

// CPU seconds of this thread: the machine is shared, and the rates are per CPU second too.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs the timed loop and returns the CPU seconds one parse took.
double timedParses(benchmark::State &state, const std::string &command, const Text &text)
{
    const double start = cpuSeconds();
    for (auto _ : state) {
        ResultRows rows = ParserFactory::parse(command, text);
        benchmark::DoNotOptimize(rows);
    }
    const double seconds = cpuSeconds() - start;
    return state.iterations() ? seconds / double(state.iterations()) : 0.0;
}

void setThroughput(benchmark::State &state, std::size_t bytes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    state.counters["MB/s"] =
        benchmark::Counter(double(bytes) / kMB, benchmark::Counter::kIsIterationInvariantRate);
}

void setThroughput(benchmark::State &state, std::size_t bytes, std::size_t rows)
{
    setThroughput(state, bytes);
    state.counters["rows/s"] =
        benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
}

// Runs one parse for the memory figures; a parser error skips the case with its text, so
// an unexpected rejection shows in the report instead of ending the whole run.
bool measureOrSkip(benchmark::State &state, const std::string &command, const Text &text, Measured &m)
{
    try {
        m = measureOnce(command, text);
        return true;
    } catch (const std::exception &e) {
        state.SkipWithError((std::string("parse failed: ") + e.what()).c_str());
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// The generated files and the command lines that produce them.

struct FileCase
{
    const char *file;
    const char *command;
    const char *name;
    // Lines up to and including the first data line: the linearity probes keep these and
    // grow the text after them, so that each parser reaches its data-line path.
    int leadLines;
    bool probeLinearity;
};

constexpr FileCase kFiles[] = {
    {"ls_l_200k.txt", "ls -l", "ls", 2, true},
    {"ps_aux_100k.txt", "ps aux", "ps", 2, true},
    {"dpkg_l_50k.txt", "dpkg -l", "dpkg", 6, true},
    {"df_h_10k.txt", "df -h", "df", 2, true},
    {"vmstat_100k.txt", "vmstat 1", "vmstat", 3, true},
    {"ss_100k.txt", "ss -antup", "ss", 2, true},
    {"netstat_100k.txt", "netstat -antup", "netstat", 3, true},
    {"systemctl_20k.txt", "systemctl list-units", "systemctl", 2, true},
    {"docker_ps_20k.txt", "docker ps", "docker", 2, true},
    // Any other command word: the generic whitespace splitter over the same process list.
    {"ps_aux_100k.txt", "cat processes.txt", "generic", 2, true},
    {"free.txt", "free", "free", 1, false},
    {"free_h.txt", "free -h", "free-h", 1, false},
    {"lscpu.txt", "lscpu", "lscpu", 1, false},
    {"ip_a.txt", "ip a", "ip", 1, false},
};

// Any other command word on a large table in columns with empty cells: lsof's open files,
// made here rather than read (gen_outputs.py has no such output).
constexpr FileCase kLsofLike = {"lsof_500k (made up)", "lsof -n", "generic-aligned", 2, false};

std::string lsofLike(std::size_t lines)
{
    static const char *const commands[] = {"systemd", "sshd", "postgres", "nginx", "kworker/0:1", "python3"};
    static const char *const types[] = {"REG", "DIR", "IPv4", "unix", "FIFO", "CHR"};
    static const char *const names[] = {"/usr/lib/x86_64-linux-gnu/libc.so.6",
                                        "/",
                                        "TCP 127.0.0.1:5432 (LISTEN)",
                                        "type=STREAM",
                                        "pipe",
                                        "/dev/null",
                                        "/var/log/my app/out put.log"};
    std::string out =
        "COMMAND       PID     TID TASKCMD         USER   FD      TYPE             DEVICE  SIZE/OFF"
        "       NODE NAME\n";
    out.reserve(lines * 110);
    char line[512];
    for (std::size_t i = 0; i < lines; ++i) {
        const bool thread = i % 5 == 0;
        const int n =
            std::snprintf(line, sizeof line, "%-10s %6zu %7s %-15s %-6s %-4s %-9s %18s %9zu %10zu %s\n",
                          commands[i % std::size(commands)], 100 + i / 40,
                          thread ? std::to_string(200 + i / 40).c_str() : "", thread ? "worker" : "",
                          i % 3 ? "root" : "postgres", (std::to_string(i % 64) + (i % 2 ? "u" : "r")).c_str(),
                          types[i % std::size(types)], "0xffff9b2c4e1d8000", i * 37 % 100000,
                          i * 11 % 9000000, names[i % std::size(names)]);
        out.append(line, std::size_t(n));
    }
    return out;
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string leadingLines(const std::string &text, int count)
{
    std::size_t end = 0;
    for (int i = 0; i < count && end < text.size(); ++i) {
        const std::size_t nl = text.find('\n', end);
        end = nl == std::string::npos ? text.size() : nl + 1;
    }
    return text.substr(0, end);
}

// Deterministic filler of distinct tokens: mostly single blanks, now and then two (which
// a fold has to collapse and docker reads as a column gap) or a tab.
std::string wideText(std::size_t bytes)
{
    static const char *const words[] = {
        "alpha",        "data", "x",      "config",     "/usr/lib/jvm/bin/java",
        "--flag=value", "café", "日本語", "0.0.0.0:443"};
    std::string out;
    out.reserve(bytes + 64);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out.append(words[i % std::size(words)]);
        out.append(std::to_string(i));
        out.append(i % 7 == 6 ? "  " : i % 53 == 52 ? "\t" : " ");
    }
    return out;
}

std::string withoutFinalNewline(std::string s)
{
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// ---------------------------------------------------------------------------------------
// Linearity probes. Each shape is run at three sizes, each ten times the one before; a
// parser that is linear keeps its MB/s, one that is quadratic loses a factor of ten per
// step. A step expected to need more than ten seconds is skipped with a note instead of
// hanging the run.

enum class Shape
{
    OneLongLine,
    LongDataLine,
    EmptyLines
};

struct ShapeInfo
{
    Shape shape;
    const char *name;
    std::size_t sizes[3]; // bytes for the long lines, line count for the empty lines
};

constexpr ShapeInfo kShapes[] = {
    // The whole output is one line: the header line of every parser that reads one.
    {Shape::OneLongLine, "one_long_line", {500'000, 5'000'000, 50'000'000}},
    // The real header block and first data line, that data line made very long.
    {Shape::LongDataLine, "long_data_line", {500'000, 5'000'000, 50'000'000}},
    // The real header block followed by empty lines.
    {Shape::EmptyLines, "empty_lines", {100'000, 1'000'000, 10'000'000}},
};

constexpr double kStepBudgetSeconds = 10.0;

std::string buildProbe(Shape shape, const std::string &lead, std::size_t size)
{
    switch (shape) {
    case Shape::OneLongLine:
        return wideText(size);
    case Shape::LongDataLine:
        return withoutFinalNewline(lead) + " " + wideText(size) + "\n";
    case Shape::EmptyLines:
        return lead + std::string(size, '\n');
    }
    return {};
}

struct ProbeRecord
{
    double seconds = 0; // one parse, from the last time the case ran
    std::size_t bytes = 0;
    bool ran = false;
};
// By parser and shape, one record per size. Google Benchmark calls a case several times
// while it settles on an iteration count; the last call wins.
std::map<std::string, std::array<ProbeRecord, 3>> g_probeRecords;

// The probe text of the case that runs now; the previous one is dropped so that the large
// texts do not pile up.
Text probeText(const std::string &name, Shape shape, const std::string &lead, std::size_t size)
{
    static std::string cachedName;
    static Text cached;
    if (cachedName != name) {
        cached.reset();
        cached = std::make_shared<const std::string>(buildProbe(shape, lead, size));
        cachedName = name;
    }
    return cached;
}

void runProbe(benchmark::State &state, const std::string &command, const std::string &key,
              const std::string &name, Shape shape, const std::string &lead, std::size_t size, int step)
{
    auto &records = g_probeRecords[key];
    ProbeRecord &record = records[std::size_t(step)];
    record.ran = false;
    const ProbeRecord *smaller = step > 0 ? &records[std::size_t(step - 1)] : nullptr;
    const Text text = probeText(name, shape, lead, size);
    if (smaller) {
        if (!smaller->ran) {
            state.SkipWithError("not run: the smaller size did not run either");
            return;
        }
        // Expected time here: from the first step, as if the parser were quadratic; from the
        // second, by how much the time per byte grew over the step before.
        const double sizeGrowth = double(text->size()) / double(smaller->bytes);
        double perByteGrowth = sizeGrowth;
        if (step >= 2) {
            const ProbeRecord &smallest = records[std::size_t(step - 2)];
            perByteGrowth = std::max(1.0, (smaller->seconds / double(smaller->bytes)) /
                                              (smallest.seconds / double(smallest.bytes)));
        }
        const double expected = smaller->seconds * sizeGrowth * perByteGrowth;
        if (expected > kStepBudgetSeconds) {
            char why[200];
            std::snprintf(why, sizeof why,
                          "not run: the smaller size took %.3g s, which puts this one at %.3g s",
                          smaller->seconds, expected);
            state.SkipWithError(why);
            return;
        }
    }
    Measured m;
    if (!measureOrSkip(state, command, text, m))
        return;
    const double seconds = timedParses(state, command, text);
    setThroughput(state, text->size(), m.rows);
    setMemoryCounters(state, m, text->size());
    // Time per byte against the next smaller size: about 1 when linear, about 10 when
    // quadratic (each size is ten times the one before).
    if (smaller)
        state.counters["vs_smaller"] =
            (seconds / double(text->size())) / (smaller->seconds / double(smaller->bytes));
    record = {seconds, text->size(), true};
}

struct LoadedFile
{
    const FileCase *info;
    Text text;
};

void registerParse(const LoadedFile &f)
{
    const std::string command = f.info->command;
    const Text text = f.text;
    benchmark::RegisterBenchmark((std::string("parse/") + f.info->name + "/" + f.info->file).c_str(),
                                 [command, text](benchmark::State &state) {
                                     Measured m;
                                     if (!measureOrSkip(state, command, text, m))
                                         return;
                                     timedParses(state, command, text);
                                     setThroughput(state, text->size(), m.rows);
                                     setMemoryCounters(state, m, text->size());
                                 })
        ->Unit(benchmark::kMillisecond);
}

// The other two stages of tabulo-table, so that its end-to-end time can be accounted for:
// making the input valid UTF-8, and writing the rows as JSON.
void registerStages(const LoadedFile &f)
{
    const std::string command = f.info->command;
    const Text text = f.text;
    benchmark::RegisterBenchmark((std::string("stage/utf8/") + f.info->name).c_str(),
                                 [text](benchmark::State &state) {
                                     for (auto _ : state) {
                                         state.PauseTiming();
                                         std::string bytes = *text;
                                         state.ResumeTiming();
                                         std::string utf8 = tabulo::LocalText::decodeToUtf8(std::move(bytes));
                                         benchmark::DoNotOptimize(utf8);
                                     }
                                     setThroughput(state, text->size());
                                 })
        ->Unit(benchmark::kMillisecond);
    // What the UTF-8 stage costs at the least: the validity check alone, no copy.
    benchmark::RegisterBenchmark((std::string("stage/utf8_check/") + f.info->name).c_str(),
                                 [text](benchmark::State &state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(tabulo::LocalText::isValidUtf8(*text));
                                     setThroughput(state, text->size());
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (std::string("stage/json/") + f.info->name).c_str(),
        [command, text](benchmark::State &state) {
            ResultRows rows;
            try {
                rows = ParserFactory::parse(command, text);
            } catch (const std::exception &e) {
                state.SkipWithError((std::string("parse failed: ") + e.what()).c_str());
                return;
            }
            std::FILE *sink = std::fopen("/dev/null", "w");
            if (!sink) {
                state.SkipWithError("cannot open /dev/null");
                return;
            }
            for (auto _ : state)
                benchmark::DoNotOptimize(tabulo::writeTable(rows, tabulo::TableFormat::Json, sink));
            std::fclose(sink);
            // Rated against the input, as the other stages are.
            setThroughput(state, text->size(), rows.size());
        })
        ->Unit(benchmark::kMillisecond);
}

void registerProbes(const LoadedFile &f)
{
    const std::string command = f.info->command;
    const std::string lead = leadingLines(*f.text, f.info->leadLines);
    for (const ShapeInfo &s : kShapes) {
        for (int i = 0; i < 3; ++i) {
            const std::string key = std::string(f.info->name) + "/" + s.name;
            const std::string name = "linear/" + key + "/" + std::to_string(s.sizes[i]);
            const Shape shape = s.shape;
            const std::size_t size = s.sizes[i];
            benchmark::RegisterBenchmark(
                name.c_str(),
                [=](benchmark::State &state) { runProbe(state, command, key, name, shape, lead, size, i); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
        }
    }
}

bool registerAll(const std::filesystem::path &dir)
{
    std::vector<LoadedFile> files;
    for (const FileCase &c : kFiles) {
        const auto path = dir / c.file;
        if (!std::filesystem::exists(path)) {
            std::fprintf(stderr, "bench_parse: %s is missing, its cases are left out\n", path.c_str());
            continue;
        }
        files.push_back(
            {&c, std::make_shared<const std::string>(tabulo::LocalText::decodeToUtf8(readFile(path)))});
    }
    files.push_back({&kLsofLike, std::make_shared<const std::string>(lsofLike(500000))});
    for (const LoadedFile &f : files)
        registerParse(f);
    for (const LoadedFile &f : files)
        if (f.info->probeLinearity)
            registerStages(f);
    for (const LoadedFile &f : files)
        if (f.info->probeLinearity)
            registerProbes(f);
    return !files.empty();
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string dir;
    if (argc == 2) {
        dir = argv[1];
    } else if (argc > 2) {
        std::fprintf(stderr, "bench_parse: unexpected argument '%s'\n", argv[2]);
        return 2;
    } else if (const char *env = std::getenv("TABULO_BENCH_DATA")) {
        dir = env;
    }
    if (dir.empty() || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr,
                     "Usage: bench_parse [benchmark options] DIR\n"
                     "DIR (or TABULO_BENCH_DATA) is a directory of outputs written by gen_outputs.py.\n");
        return 2;
    }
    if (!registerAll(dir)) {
        std::fprintf(stderr, "bench_parse: no generated outputs found in %s\n", dir.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("bench_parse: peak resident set size of the whole run %.1f MB\n",
                double(usage.ru_maxrss) * 1024 / kMB);
    return 0;
}

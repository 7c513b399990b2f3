// Folding the merged rows of a run on many servers ("Group identical") and marking their
// differences from a reference server: 10,000 merged rows and more, in the shapes a fleet
// gives (most servers alike, a few outliers). Prints figures; judges nothing.

#include "core/group_rows.h"
#include "core/merge_rows.h"
#include "core/parser_factory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace tabulo;

namespace {

// `servers` servers, each printing a df-like table of `rowsEach` rows; one server in ten
// has one value of its own, so that folding leaves the outliers apart.
ResultRows fleet(int servers, int rowsEach)
{
    std::vector<LabelledRows> parsed;
    for (int s = 0; s < servers; ++s) {
        std::string out = "Filesystem Size Used Avail Use% Mounted on\n";
        for (int r = 0; r < rowsEach; ++r) {
            const int used = s % 10 == 0 && r == 0 ? 40 + s : 40;
            out += "/dev/sd" + std::to_string(r) + " 100G " + std::to_string(used) + "G 60G " +
                   std::to_string(used) + "% /mnt/m" + std::to_string(r) + "\n";
        }
        parsed.push_back({"web" + std::to_string(s + 1), ParserFactory::parse("df", out)});
    }
    return mergeLabelledRows(parsed, "Server");
}

void groupRows(benchmark::State &state)
{
    const ResultRows rows = fleet(int(state.range(0)), int(state.range(1)));
    std::size_t folded = 0;
    for (auto _ : state) {
        const GroupedRows grouped = groupIdenticalRows(rows);
        folded = grouped.rows.size();
        benchmark::DoNotOptimize(folded);
    }
    state.counters["merged_rows"] = double(rows.size());
    state.counters["folded_rows"] = double(folded);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(rows.size()));
}
BENCHMARK(groupRows)
    ->Args({200, 50})
    ->Args({1000, 10})
    ->Args({50, 200})
    ->Args({200, 500})
    ->Unit(benchmark::kMillisecond);

void diffRowsAgainstReference(benchmark::State &state)
{
    const ResultRows rows = fleet(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(diffAgainstReference(rows, "web2"));
    state.counters["merged_rows"] = double(rows.size());
}
BENCHMARK(diffRowsAgainstReference)->Args({200, 50})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

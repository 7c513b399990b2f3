#pragma once

#include "core/natural_compare.h" // cellNumber: what a numeric cell reads as
#include "core/result_row.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo {

// What a numeric cell of a watch shows: its value, or how it moved between ticks.
enum class DeltaView
{
    Value,
    SincePrevious, // the value minus the previous tick's
    RatePerSecond, // that difference over the seconds between the two ticks
    SinceFirst,    // the value minus the first tick's
};

// One tick's reading of a cell: when the tick came (seconds, any fixed origin) and the
// cell's number, if it had one.
struct TickReading
{
    double seconds = 0;
    std::optional<double> value;
};

// The number `view` shows for `current`, given the first and the previous tick's readings of
// the same cell (nothing when the row was not there). Nothing when it cannot be worked out:
// no number in a reading it needs, no earlier tick, or no time between the two ticks.
std::optional<double> deriveReading(DeltaView view, const std::optional<TickReading> &first,
                                    const std::optional<TickReading> &previous, const TickReading &current);

// How a derived number is written in the grid: a difference with its sign ("+3", "-0.5",
// "0"), a rate with "/s" after it ("+1.5/s"); at most three decimals, trailing zeros cut.
std::string derivedText(DeltaView view, double number);

// What identifies a row across ticks: the text of its identity column, and of its "Server"
// column when the rows come from several servers. `identityColumn` < 0 means the first.
std::string rowIdentity(const ResultRows &rows, std::size_t row, int identityColumn);

// The row of `rows` with that identity, or -1.
std::ptrdiff_t findRow(const ResultRows &rows, std::string_view identity, int identityColumn);

// The identity column of `rows` as rowIdentity() takes it.
int identityColumnOf(const ResultRows &rows);

// The column titled `title`, or -1.
int columnTitled(const ResultRows &rows, std::string_view title);

// The number in the column titled `title` of the row with that identity: what a chart of the
// cell reads at each tick. Nothing when the row or the column is not there, or the cell is no
// number.
std::optional<double> cellReading(const ResultRows &rows, std::string_view identity, std::string_view title);

} // namespace tabulo

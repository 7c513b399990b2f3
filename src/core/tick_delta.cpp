/*
 * Works out what a watched cell shows between ticks and finds that cell again in a later result.
 * Rows are matched by identity text rather than by position, so cellReading() goes from a title to
 * a column, from an identity to a row, and parses the one cell where they meet. deriveReading()
 * combines readings already taken, and derivedText() writes the number it yields. Nothing is kept
 * between calls: what cannot be found travels on as an empty optional or -1.
 */
#include "core/tick_delta.h"

#include <cmath>
#include <cstdio>

namespace tabulo {

std::optional<double> deriveReading(DeltaView view, const std::optional<TickReading> &first,
                                    const std::optional<TickReading> &previous, const TickReading &current)
{
    if (!current.value)
        return std::nullopt;
    switch (view) {
    case DeltaView::Value:
        return current.value;
    case DeltaView::SinceFirst:
        if (!first || !first->value)
            return std::nullopt;
        return *current.value - *first->value;
    case DeltaView::SincePrevious:
        if (!previous || !previous->value)
            return std::nullopt;
        return *current.value - *previous->value;
    case DeltaView::RatePerSecond: {
        if (!previous || !previous->value)
            return std::nullopt;
        const double seconds = current.seconds - previous->seconds;
        // Two ticks at the same moment (a clock set back) have no rate between them.
        if (!(seconds > 0))
            return std::nullopt;
        // From 10 to 16 in 4 seconds is a rate of 1.5, which derivedText() writes as "+1.5/s".
        return (*current.value - *previous->value) / seconds;
    }
    }
    return std::nullopt;
}

std::string derivedText(DeltaView view, double number)
{
    char buffer[64];
    // Rounding comes before the sign is chosen, so the sign fits the digits shown: -0.0004 rounds
    // to a negative zero, which is swapped for 0.0 and ends as "0", not "-0".
    const double rounded = std::round(number * 1000.0) / 1000.0;
    std::snprintf(buffer, sizeof buffer, "%.3f", rounded == 0 ? 0.0 : rounded);
    std::string text(buffer);
    // The decimal point ends the loop, so zeros of the whole part survive: "100.000" becomes
    // "100." and then "100".
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    if (view == DeltaView::Value)
        return text;
    if (rounded > 0)
        text.insert(text.begin(), '+');
    if (view == DeltaView::RatePerSecond)
        text += "/s";
    return text;
}

std::string rowIdentity(const ResultRows &rows, std::size_t row, int identityColumn)
{
    if (rows.empty() || row >= rows.size())
        return {};
    const std::size_t column = identityColumn < 0 ? 0 : std::size_t(identityColumn);
    std::string identity(column < rows.columnCount() ? rows.cell(row, column) : std::string_view());
    const auto &keys = rows.keys();
    for (std::size_t c = 0; c < keys.size(); ++c) {
        // When "Server" is the identity column itself, its text is already in and is not added
        // twice.
        if (keys[c] == "Server" && c != column) {
            // A separator no cell text holds: "web1" + "2" never meets "web" + "12".
            identity += '\x1f';
            identity += rows.cell(row, c);
            break;
        }
    }
    return identity;
}

std::ptrdiff_t findRow(const ResultRows &rows, std::string_view identity, int identityColumn)
{
    // Compares whole identities from the top, so of rows with equal identities the first is found.
    // The identity must have been made with the same identity column.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rowIdentity(rows, row, identityColumn) == identity)
            return std::ptrdiff_t(row);
    }
    return -1;
}

int identityColumnOf(const ResultRows &rows)
{
    return rows.hasIdentityColumn() ? int(rows.identityColumn()) : -1;
}

int columnTitled(const ResultRows &rows, std::string_view title)
{
    const auto &keys = rows.keys();
    for (std::size_t c = 0; c < keys.size(); ++c) {
        if (keys[c] == title)
            return int(c);
    }
    return -1;
}

std::optional<double> cellReading(const ResultRows &rows, std::string_view identity, std::string_view title)
{
    const int column = columnTitled(rows, title);
    if (column < 0)
        return std::nullopt;
    const std::ptrdiff_t row = findRow(rows, identity, identityColumnOf(rows));
    if (row < 0)
        return std::nullopt;
    return cellNumber(rows.cell(std::size_t(row), std::size_t(column)));
}

} // namespace tabulo

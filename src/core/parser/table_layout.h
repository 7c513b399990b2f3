#pragma once

// How the output of a command without a parser of its own becomes a table. Administrators
// type many more commands than have parsers, and their outputs come in a handful of shapes:
// columns printed with printf widths (titles and values in columns, cells possibly empty,
// titles with blanks), records without a title line (/etc/passwd, who, du), one line
// (uptime, id), key/value lists (sysctl -a, env, timedatectl), banner and summary lines
// above a table (route, top, iostat), and several tables one after the other (iptables -L).
// The shape is told from the text alone; where none fits, the output is split at blanks with
// the first line as titles.

#include "core/parser/command_parser.h"

#include <span>
#include <string_view>
#include <vector>

namespace tabulo::layout {

// Whether a token reads as a number, a time, a date, an address or a size: a digit first,
// or a sign or point and then a digit. Column titles are words, so a line with such a token
// (other than a time in the first column, which sysstat prints over its rows too) is data.
bool isNumeric(std::string_view token);

// A line that only underlines the titles ("-----  ----", "=====").
bool isRuleLine(std::string_view line);

// A title line: words only (see isNumeric), at least one. A leading time of day and an
// AM/PM after it do not count.
bool isTitleLine(std::string_view line);

// The share of the sample's tokens that stand under a word of the title line (overlapping
// it) or past its last word; 1 when the sample has no tokens.
double alignedShare(std::string_view titleLine, std::span<const std::string_view> sample);

// True when the title line and the data lines stand in columns cut at printf widths (runs of
// two blanks or more, no tab, values under their titles), so that cells are found by where
// they stand rather than by counting blanks.
bool isAligned(std::string_view titleLine, std::span<const std::string_view> sample);

// Titles over two lines: the upper line names groups of the lower one's columns and is drawn
// with dashes ("disk- ------reads------ ------writes------"). The result is the title line to
// use, with each group name that stands over no lower title put in where it stands, and for
// each of its columns the group above it; `joined` receives "group title" for every column
// once the columns are known (see joinLevels).
struct TwoLevelTitles
{
    std::string line;                    // the lower line with the uncovered group names in it
    std::vector<std::string_view> group; // group names (views into the upper line)
    std::vector<std::pair<std::size_t, std::size_t>> groupSpan;
    bool needed = false; // the lower line alone leaves a column untitled
};
TwoLevelTitles twoLevelTitles(std::string_view upper, std::string_view lower);
// The joined titles of columns whose titles are `titles` (views into `levels.line`).
Headers joinLevels(const TwoLevelTitles &levels, std::span<const std::string_view> titles);

// The parser for every command word without a parser of its own.
Headers genericHeaders(std::string_view output);
void genericParse(std::string_view output, CellSink &sink);

} // namespace tabulo::layout

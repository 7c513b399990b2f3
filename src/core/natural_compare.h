#pragma once

// How the result grid orders cell texts: numbers by value (sizes such as "1.2M" or
// "512Mi" by the number of bytes they stand for), other texts in natural order, so that
// "file2" comes before "file10".

#include <optional>
#include <string_view>

namespace tabulo {

// The value of a cell that reads as a number: an optional sign, digits with an optional
// decimal point, then optionally "%" or a size unit (B, or K/M/G/T/P/E/Z with an optional
// "i" and an optional "B"; units are powers of 1024). Surrounding whitespace is ignored.
// Anything else is not a number.
std::optional<double> cellNumber(std::string_view text);

// Natural order: runs of ASCII digits compare by their value (leading zeros ignored),
// ASCII letters without regard to case, every other byte by its UTF-8 value.
// Returns <0, 0 or >0. Texts that differ only in case or leading zeros compare equal.
int naturalCompare(std::string_view a, std::string_view b);

// What a cell sorts as: numbers first, then month names, then texts, then empty (or blank)
// cells. A month name is an English month, in full or as its three-letter abbreviation,
// in any letter case, at the start of the cell and not followed by a letter: "Dec",
// "Dec14" (a process start date), "July 3". A listing date ("Mar 14  2023", "Dec  1 10:00",
// as `ls -l` prints them) sorts by the moment it stands for, a time of day being within the
// last half year.
enum class CellKind
{
    Number,
    Month,
    Text,
    Empty
};

struct CellSortKey
{
    CellKind kind = CellKind::Empty;
    double number = 0; // the value of a number; 1 to 12 for a month
};

CellSortKey cellSortKey(std::string_view text);

// The ascending grid order of two cells with their keys: numbers by value, then months in
// calendar order (the same month by the rest of the text, naturally), then texts in
// natural order, empty cells last.
int compareCells(std::string_view a, const CellSortKey &ka, std::string_view b, const CellSortKey &kb);
int compareCells(std::string_view a, std::string_view b);

} // namespace tabulo

#pragma once

// Readers of single lines of an output, shared by the parts that read a layout no parser
// knows by name. Each takes a line (or a token) as it stands and never looks past it.
#include "core/parser/command_parser.h"
#include "core/parser/table_layout.h"
#include "core/parser/text_rules.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tabulo::layout::lines {

bool isDigit(char c);

// The tokens of a line without the empty ones that leading or trailing blanks give.
void words(std::string_view line, std::vector<std::string_view> &out);

// "9:05", "13:15:01".
bool isTimeOfDay(std::string_view t);

bool isWordChar(char c);

struct KeyValue
{
    std::string_view key, value;
};

std::string_view unquote(std::string_view v);

// `KEY=value`, `key = value`, `key: value` (or `key:` alone, a heading). Keys of the first
// two forms have no blanks; those of the last may ("Local time"), but not runs of them.
std::optional<KeyValue> keyValue(std::string_view line);

// `KEY="value" KEY2="value 2"`, as blkid prints after the device.
bool quotedPairs(std::string_view v, std::vector<KeyValue> *out);

// The summary line of uptime and w: " 10:53:24 up 5 days,  2:15,  3 users,  load average:
// 1.15, 1.63, 1.75" as its values: the time, how long up, the users and the three loads.
std::optional<std::array<std::string_view, 6>> uptimeLine(std::string_view line);

struct MountLine
{
    std::string_view cells[4];
};

std::optional<MountLine> mountLine(std::string_view line);

// Colon-separated records such as /etc/passwd: the same number of fields on every line,
// no runs of blanks, no ": " (that is a key/value list).
std::size_t recordFields(std::string_view line);

bool allDigits(std::string_view s);

void splitColons(std::string_view line, std::vector<std::string_view> &out);

// The fields of a line without titles: its words, or what stands between its tabs.
void fields(std::string_view line, bool tabs, std::vector<std::string_view> &out);

Headers numbered(std::size_t n);

// A run of non-blank lines: from the start of its first line to the end of its last.
struct Block
{
    std::string_view text;
    std::size_t lines = 0;
};

std::vector<Block> blocksOf(std::string_view output);

// Walks the lines of a text that hold data: not blank, not a rule.
class DataLines
{
public:
    explicit DataLines(std::string_view text) : m_lines(text) {}
    bool next(std::string_view &line)
    {
        while (m_lines.next(line))
            if (!text::isBlank(line) && !isRuleLine(line))
                return true;
        return false;
    }

private:
    text::Lines m_lines;
};

// The first `count` data lines of `body`.
std::vector<std::string_view> sampleOf(std::string_view body, std::size_t count);

} // namespace tabulo::layout::lines

#include "core/parser/record_lines.h"

#include "core/parser/text_rules.h"

#include <algorithm>
#include <array>

namespace tabulo::records {

namespace {

bool isNumber(std::string_view s)
{
    return !s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The largest value of each time field: minute, hour, day of month, month, day of week.
constexpr int kMaxValue[] = {59, 23, 31, 12, 7};

// A value of schedule field `field`: a number in its range, or (for months and days of the
// week) a name.
bool isValue(std::string_view s, std::size_t field)
{
    const bool names = field >= 3;
    static constexpr std::string_view known[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep",
                                                 "oct", "nov", "dec", "sun", "mon", "tue", "wed", "thu", "fri",
                                                 "sat"};
    if (isNumber(s)) {
        const int value = s.size() == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');
        return value <= kMaxValue[field] && (value > 0 || field == 0 || field == 1 || field == 4);
    }
    if (!names || s.size() != 3)
        return false;
    const std::string lower = text::asciiLower(s);
    return std::find(std::begin(known), std::end(known), lower) != std::end(known);
}

// One of the five time fields as cron reads it: lists of "*" or ranges, each with a step.
bool isScheduleField(std::string_view field, std::size_t index)
{
    if (field.empty())
        return false;
    for (std::size_t start = 0; start <= field.size();) {
        const std::size_t comma = std::min(field.find(',', start), field.size());
        std::string_view part = field.substr(start, comma - start);
        const std::size_t slash = part.find('/');
        if (slash != std::string_view::npos) {
            if (!isNumber(part.substr(slash + 1)))
                return false;
            part = part.substr(0, slash);
        }
        const std::size_t dash = part.find('-');
        const bool ok = part == "*" || (dash == std::string_view::npos
                                            ? isValue(part, index)
                                            : isValue(part.substr(0, dash), index) &&
                                                  isValue(part.substr(dash + 1), index));
        if (!ok)
            return false;
        start = comma + 1;
    }
    return true;
}

bool isVariable(std::string_view line)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    const std::string_view name = text::trim(line.substr(0, equals));
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The next blank-separated field of `rest` and what follows it, leading blanks skipped.
std::string_view nextField(std::string_view &rest)
{
    rest = text::trimStart(rest);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t')
        ++end;
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

bool namesSystemCrontab(std::string_view command)
{
    return command.find("/etc/crontab") != std::string_view::npos ||
           command.find("/etc/cron.d/") != std::string_view::npos;
}

} // namespace

Reader::Reader(std::string_view command, std::string_view output)
{
    if (!readCrontab(command, output) && !readNeighbours(output)) {
        m_headers.clear();
        m_cells.clear();
    }
}

bool Reader::readCrontab(std::string_view command, std::string_view output)
{
    const bool withUser = namesSystemCrontab(command);
    m_headers = {"Minute", "Hour", "Day of month", "Month", "Day of week"};
    if (withUser)
        m_headers.emplace_back("User");
    m_headers.emplace_back("Command");
    const std::size_t width = m_headers.size();
    std::size_t schedules = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        const std::string_view t = text::trim(line);
        if (t.empty() || t.front() == '#')
            continue;
        const std::size_t row = m_cells.size();
        m_cells.resize(row + width);
        std::string_view rest = t;
        if (t.front() == '@') {
            // @reboot, @daily …: one field for the whole schedule.
            m_cells[row] = nextField(rest);
        } else if (isVariable(t)) {
            // A variable line is a row of its own: the assignment in the command's place.
            m_cells[row + width - 1] = t;
            continue;
        } else {
            for (std::size_t field = 0; field < 5; ++field) {
                m_cells[row + field] = nextField(rest);
                if (!isScheduleField(m_cells[row + field], field))
                    return false;
            }
        }
        if (withUser)
            m_cells[row + 5] = nextField(rest);
        // A command is a word: a line of numbers is a table, not a schedule.
        const std::string_view commandText = text::trim(rest);
        if (std::none_of(commandText.begin(), commandText.end(),
                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/'; }))
            return false;
        m_cells[row + width - 1] = commandText;
        ++schedules;
    }
    return schedules > 0;
}

bool Reader::readNeighbours(std::string_view output)
{
    m_headers = {"Name", "Address", "MAC", "Type", "Flags", "Interface"};
    m_cells.clear();
    std::size_t rows = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        const std::string_view t = text::trim(line);
        if (t.empty())
            continue;
        std::array<std::string_view, 6> row{};
        const std::size_t open = t.find(" (");
        const std::size_t close = t.find(") at ");
        const std::size_t on = t.rfind(" on ");
        if (open == std::string_view::npos || close == std::string_view::npos || on == std::string_view::npos ||
            open >= close || close + 5 > on)
            return false;
        row[0] = t.substr(0, open);
        row[1] = t.substr(open + 2, close - open - 2);
        std::string_view middle = t.substr(close + 5, on - close - 5);
        row[2] = nextField(middle);
        middle = text::trimStart(middle);
        if (!middle.empty() && middle.front() == '[') {
            const std::size_t end = middle.find(']');
            if (end == std::string_view::npos)
                return false;
            row[3] = middle.substr(1, end - 1);
            middle.remove_prefix(end + 1);
        }
        row[4] = text::trim(middle);
        row[5] = text::trim(t.substr(on + 4));
        if (row[1].empty() || row[2].empty() || row[5].empty())
            return false;
        m_cells.insert(m_cells.end(), row.begin(), row.end());
        ++rows;
    }
    return rows > 0;
}

void Reader::emit(CellSink &sink) const
{
    const std::size_t width = m_headers.size();
    for (std::size_t at = 0; at + width <= m_cells.size(); at += width)
        sink.addCells(std::span<const std::string_view>(m_cells.data() + at, width));
}

} // namespace tabulo::records

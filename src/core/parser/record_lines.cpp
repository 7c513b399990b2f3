/*
 * Recognises outputs whose lines have a fixed form and cuts them into cells that emit passes to a
 * sink. The constructor tries one reader, or two in turn; each sets the headers, appends cells row
 * by row and gives up at the first line that does not fit. A reader may fail after storing rows,
 * so the constructor then clears headers and cells, and empty headers are what ok() reports as
 * unread.
 */
#include "core/parser/record_lines.h"

#include "core/parser/text_rules.h"

#include <algorithm>
#include <array>

namespace tabulo::records {

namespace {

// One or two digits and nothing else: an empty text, a sign or "100" fails, so isValue can work
// out the number from the first two characters without overflow.
bool isNumber(std::string_view s)
{
    return !s.empty() && s.size() <= 2 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The largest value of each time field: minute, hour, day of month, month, day of week.
constexpr int kMaxValue[] = {59, 23, 31, 12, 7};

// A value of schedule field `field`: a number in its range, or (for months and days of the
// week) a name.
bool isValue(std::string_view s, std::size_t field)
{
    const bool names = field >= 3;
    static constexpr std::string_view known[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul",
                                                 "aug", "sep", "oct", "nov", "dec", "sun", "mon",
                                                 "tue", "wed", "thu", "fri", "sat"};
    if (isNumber(s)) {
        const int value = s.size() == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');
        // Zero is a value for minute, hour and day of week but not for day of month or month. Day
        // of week takes both 0 and 7; "24" fails as an hour because 24 > 23.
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
    // The bound is <= so that a trailing comma still yields a last, empty part, which isValue
    // rejects: in "1,2," start reaches 4, the size. For "1,2" it ends at 4, past the size of 3.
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
        const bool ok = part == "*" ||
                        (dash == std::string_view::npos
                             ? isValue(part, index)
                             : isValue(part.substr(0, dash), index) && isValue(part.substr(dash + 1), index));
        if (!ok)
            return false;
        start = comma + 1;
    }
    return true;
}

// A NAME=value line. Blanks may stand around the name but not inside it, so the schedule "0 5 * *
// * X=1 run" is not taken for a variable.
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
    // At the end of the line the field comes back empty. readCrontab relies on this: a line with
    // fewer than five time fields fails because isScheduleField rejects an empty one.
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
    const std::string_view word = command.substr(0, command.find(' '));
    // who and last go by the word alone and have no fallback. For other words the crontab form is
    // tried first, and readNeighbours starts over if it fails.
    const bool read = word == "who" ? readWho(output)
                      : word == "last" || word == "lastb"
                          ? readLast(output)
                          : readCrontab(command, output) || readNeighbours(output);
    if (!read) {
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
        // Adding a whole row of empty cells first keeps the row at full width when a variable line
        // or an @ schedule fills only some of them.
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
        // "1 2 3 4 5 6" passes all five schedule tests, but the remaining "6" has no letter or
        // slash and ends the reading. An empty command fails the same way.
        if (std::none_of(commandText.begin(), commandText.end(),
                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/'; }))
            return false;
        m_cells[row + width - 1] = commandText;
        ++schedules;
    }
    // Variable lines are not counted, so nothing but NAME=value lines is not read as a crontab.
    return schedules > 0;
}

bool Reader::readNeighbours(std::string_view output)
{
    m_headers = {"Name", "Address", "MAC", "Type", "Flags", "Interface"};
    // readCrontab may have stored rows before it failed; they would mix with the rows of this
    // form.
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
        // The markers have to stand in this order without overlapping, or the lengths below would
        // wrap around. In "gw (ADDR) at MAC [ether] PERM on eth0" open is 2, close 8 and on 29,
        // which leaves "MAC [ether] PERM" as the middle.
        if (open == std::string_view::npos || close == std::string_view::npos ||
            on == std::string_view::npos || open >= close || close + 5 > on)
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
        // Type and flags may be empty; the address, MAC and interface may not.
        if (row[1].empty() || row[2].empty() || row[5].empty())
            return false;
        m_cells.insert(m_cells.end(), row.begin(), row.end());
        ++rows;
    }
    return rows > 0;
}

namespace {

bool isDate(std::string_view s) // 2026-12-18
{
    return s.size() == 10 && s[4] == '-' && s[7] == '-';
}

bool isMonth(std::string_view s)
{
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return std::find(std::begin(months), std::end(months), s) != std::end(months);
}

bool isDay(std::string_view s)
{
    static constexpr std::string_view days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return std::find(std::begin(days), std::end(days), s) != std::end(days);
}

// From the start of `first` to the end of `last`: fields that stand together in the line.
std::string_view span(std::string_view first, std::string_view last)
{
    // Both views have to point into the same line, with last not before first, because the length
    // is the distance between their pointers.
    return std::string_view(first.data(), std::size_t(last.data() + last.size() - first.data()));
}

} // namespace

bool Reader::readWho(std::string_view output)
{
    m_headers = {"User", "Line", "Time", "Comment"};
    std::size_t rows = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        std::string_view rest = text::trim(line);
        if (rest.empty())
            continue;
        const std::string_view user = nextField(rest);
        const std::string_view tty = nextField(rest);
        if (rows == 0 && user == "NAME" && tty == "LINE")
            continue; // who -H
        std::string_view time = nextField(rest);
        if (isDate(time)) {
            time = span(time, nextField(rest));
        } else if (isMonth(time)) {
            // The day is read just to move past it; the span then covers everything from month to
            // clock, as in "Dec 18 09:12".
            nextField(rest);
            time = span(time, nextField(rest));
        } else {
            return false;
        }
        // Neither a date nor a month has a colon, so this demands a clock time after it.
        if (time.find(':') == std::string_view::npos)
            return false;
        m_cells.insert(m_cells.end(), {user, tty, time, text::trim(rest)});
        ++rows;
    }
    return rows > 0;
}

bool Reader::readLast(std::string_view output)
{
    m_headers = {"User", "Line", "Host", "Login", "Logout", "Duration"};
    // util-linux prints the user in 8 columns, the line in 12, the host in 16 and the login
    // time in 16, one blank apart: the line ("system boot") and the host (none) may hold
    // blanks or nothing, so only the places tell them apart.
    constexpr std::size_t kLine = 9, kHost = 22, kLogin = 39, kRest = 55;
    std::size_t rows = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        if (text::trim(line).empty())
            continue;
        if (line.starts_with("wtmp begins") || line.starts_with("btmp begins")) {
            // Keeps the 11 characters of "wtmp begins" without what follows them. The line is not
            // counted as a row, so an output of this line alone is not read.
            m_leftOut.push_back(line.substr(0, 11));
            continue;
        }
        // The places are sums of the widths: 8 + 1 = 9, 9 + 12 + 1 = 22, 22 + 16 + 1 = 39, 39 + 16
        // = 55. The length is tested first so that the cuts stay within the line; at exactly 55
        // the rest is empty.
        if (line.size() < kRest || !isDay(line.substr(kLogin, 3)) ||
            line.substr(kLogin, 16).find(':') == std::string_view::npos)
            return false;
        const std::string_view rest = text::trim(line.substr(kRest));
        // Without a leading dash, as in "still logged in", the whole text is the logout cell and
        // the duration stays empty.
        std::string_view logout = rest, duration;
        if (rest.starts_with("- ")) {
            const std::size_t open = rest.find(" (");
            // For "- 17:30  (08:15)" open is 8: the logout is the 6 characters from 2, trimmed to
            // "17:30", and the duration the 16 - 8 - 3 = 5 characters from 10, "08:15".
            logout = text::trim(
                rest.substr(2, open == std::string_view::npos ? std::string_view::npos : open - 2));
            if (open != std::string_view::npos && rest.back() == ')')
                duration = rest.substr(open + 2, rest.size() - open - 3);
        }
        m_cells.insert(m_cells.end(), {text::trim(line.substr(0, kLine - 1)),
                                       text::trim(line.substr(kLine, kHost - 1 - kLine)),
                                       text::trim(line.substr(kHost, kLogin - 1 - kHost)),
                                       line.substr(kLogin, 16), logout, duration});
        ++rows;
    }
    return rows > 0;
}

void Reader::emit(CellSink &sink) const
{
    for (const std::string_view what : m_leftOut)
        sink.leftOut(what);
    // Needs ok() to be true: the loop steps by the header count, which has to be above zero for it
    // to advance.
    const std::size_t width = m_headers.size();
    for (std::size_t at = 0; at + width <= m_cells.size(); at += width)
        sink.addCells(std::span<const std::string_view>(m_cells.data() + at, width));
}

} // namespace tabulo::records

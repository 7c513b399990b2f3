#include "core/parser/layout_lines.h"

#include "core/parser/table_layout.h"
#include "core/parser/text_rules.h"

#include <algorithm>
#include <string>

namespace tabulo::layout::lines {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The tokens of a line without the empty ones that leading or trailing blanks give.
void words(std::string_view line, std::vector<std::string_view> &out)
{
    text::tokenize(text::trim(line), out);
    if (out.size() == 1 && out[0].empty())
        out.clear();
}

// "9:05", "13:15:01".
bool isTimeOfDay(std::string_view t)
{
    std::size_t i = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i;
    if (i == 0 || i > 2)
        return false;
    for (int part = 0; part < 2 && i < t.size(); ++part) {
        if (t[i] != ':' || i + 3 > t.size() || !isDigit(t[i + 1]) || !isDigit(t[i + 2]))
            return false;
        i += 3;
    }
    return i == t.size() && t.find(':') != std::string_view::npos;
}

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_';
}

std::string_view unquote(std::string_view v)
{
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

// `KEY=value`, `key = value`, `key: value` (or `key:` alone, a heading). Keys of the first
// two forms have no blanks; those of the last may ("Local time"), but not runs of them.
std::optional<KeyValue> keyValue(std::string_view line)
{
    const std::string_view t = text::trim(line);
    if (t.empty())
        return std::nullopt;
    // KEY=value and KEY="value", as env, os-release and `show` commands print them.
    if (isWordChar(t[0]) && !isDigit(t[0])) {
        std::size_t i = 0;
        while (i < t.size() && (isWordChar(t[i]) || t[i] == '.' || t[i] == '-' || t[i] == '/'))
            ++i;
        if (i < t.size() && t[i] == '=')
            return KeyValue{t.substr(0, i), unquote(t.substr(i + 1))};
        // key = value, as sysctl prints it.
        if (i < t.size() && t.substr(i).starts_with(" = "))
            return KeyValue{t.substr(0, i), text::trim(t.substr(i + 3))};
        if (i + 2 == t.size() && t.substr(i) == " =")
            return KeyValue{t.substr(0, i), {}};
    }
    // key: value, the key maybe right-aligned before it.
    if (isDigit(t[0]))
        return std::nullopt;
    std::size_t colon = 0;
    for (;;) {
        colon = t.find(':', colon);
        if (colon == std::string_view::npos)
            return std::nullopt;
        if (colon + 1 == t.size() || t[colon + 1] == ' ' || t[colon + 1] == '\t')
            break;
        ++colon;
    }
    const std::string_view key = t.substr(0, colon);
    if (key.empty() || key.size() > 64 || key.find("  ") != std::string_view::npos ||
        key.find('\t') != std::string_view::npos || key.find('=') != std::string_view::npos)
        return std::nullopt;
    return KeyValue{key, text::trim(t.substr(colon + 1))};
}

// `KEY="value" KEY2="value 2"`, as blkid prints after the device.
bool quotedPairs(std::string_view v, std::vector<KeyValue> *out)
{
    bool any = false;
    std::size_t i = 0;
    while (true) {
        while (i < v.size() && v[i] == ' ')
            ++i;
        if (i == v.size())
            return any;
        const std::size_t keyStart = i;
        while (i < v.size() && (isWordChar(v[i]) || v[i] == '-'))
            ++i;
        if (i == keyStart || i + 1 >= v.size() || v[i] != '=' || v[i + 1] != '"')
            return false;
        const std::string_view key = v.substr(keyStart, i - keyStart);
        const std::size_t close = v.find('"', i + 2);
        if (close == std::string_view::npos)
            return false;
        if (out)
            out->push_back({key, v.substr(i + 2, close - i - 2)});
        i = close + 1;
        any = true;
    }
}

// The summary line of uptime and w: " 10:53:24 up 5 days,  2:15,  3 users,  load average:
// 1.15, 1.63, 1.75" as its values: the time, how long up, the users and the three loads.
std::optional<std::array<std::string_view, 6>> uptimeLine(std::string_view line)
{
    const std::string_view t = text::trim(line);
    const std::size_t space = t.find(' ');
    if (space == std::string_view::npos || !isTimeOfDay(t.substr(0, space)))
        return std::nullopt;
    std::string_view rest = text::trimStart(t.substr(space));
    if (!rest.starts_with("up "))
        return std::nullopt;
    rest.remove_prefix(3);
    const std::size_t load = rest.rfind("load average:");
    if (load == std::string_view::npos)
        return std::nullopt;
    std::array<std::string_view, 6> cells{};
    cells[0] = t.substr(0, space);
    // The loads: three numbers after the colon, with commas between them.
    std::string_view loads = rest.substr(load + 13);
    for (std::size_t i = 0; i < 3; ++i) {
        loads = text::trimStart(loads);
        const std::size_t end = std::min(loads.find(','), loads.size());
        cells[3 + i] = text::trim(loads.substr(0, end));
        if (cells[3 + i].empty() || !isNumeric(cells[3 + i]))
            return std::nullopt;
        loads.remove_prefix(std::min(end + 1, loads.size()));
    }
    if (!text::isBlank(loads))
        return std::nullopt;
    // Before the loads: how long up, and (most systems) the users, each ended by a comma.
    std::string_view up = text::trimEnd(rest.substr(0, load));
    if (!up.ends_with(','))
        return std::nullopt;
    up.remove_suffix(1);
    const std::size_t comma = up.rfind(',');
    const std::string_view last = text::trim(up.substr(comma == std::string_view::npos ? 0 : comma + 1));
    if (comma != std::string_view::npos && (last.ends_with(" user") || last.ends_with(" users"))) {
        cells[2] = last.substr(0, last.find(' '));
        up = up.substr(0, comma);
    }
    cells[1] = text::trim(up);
    if (cells[1].empty())
        return std::nullopt;
    return cells;
}

std::optional<MountLine> mountLine(std::string_view line)
{
    const std::string_view t = text::trim(line);
    const std::size_t on = t.find(" on ");
    const std::size_t type = t.rfind(" type ");
    if (on == std::string_view::npos || type == std::string_view::npos || type <= on || on == 0 ||
        t.back() != ')')
        return std::nullopt;
    const std::size_t open = t.find(" (", type + 6);
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view fsType = t.substr(type + 6, open - type - 6);
    if (fsType.empty() || fsType.find(' ') != std::string_view::npos)
        return std::nullopt;
    return MountLine{
        {t.substr(0, on), t.substr(on + 4, type - on - 4), fsType, t.substr(open + 2, t.size() - open - 3)}};
}

// Colon-separated records such as /etc/passwd: the same number of fields on every line,
// no runs of blanks, no ": " (that is a key/value list).
std::size_t recordFields(std::string_view line)
{
    const std::string_view t = text::trim(line);
    if (t.find("  ") != std::string_view::npos || t.find('\t') != std::string_view::npos ||
        t.find(": ") != std::string_view::npos)
        return 0;
    return std::min(std::size_t(std::count(t.begin(), t.end(), ':')) + 1, text::kMaxPieces);
}

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

void splitColons(std::string_view line, std::vector<std::string_view> &out)
{
    text::splitAt(text::trim(line), ':', false, out);
}

// The fields of a line without titles: its words, or what stands between its tabs.
void fields(std::string_view line, bool tabs, std::vector<std::string_view> &out)
{
    if (!tabs) {
        words(line, out);
        return;
    }
    out.clear();
    const std::string_view t = text::trim(line);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i)
        if (i == t.size() || t[i] == '\t') {
            if (out.size() + 1 == text::kMaxPieces && i < t.size()) {
                out.push_back(text::trim(t.substr(start)));
                text::PieceLimitWatch::noteReached();
                return;
            }
            const std::string_view piece = text::trim(t.substr(start, i - start));
            if (!piece.empty() || i == t.size())
                out.push_back(piece);
            start = i + 1;
        }
}

Headers numbered(std::size_t n)
{
    n = std::min(n, text::kMaxPieces);
    Headers h;
    for (std::size_t i = 1; i <= n; ++i)
        h.push_back(std::to_string(i));
    return h;
}

std::vector<Block> blocksOf(std::string_view output)
{
    std::vector<Block> blocks;
    const char *start = nullptr;
    const char *end = nullptr;
    std::size_t count = 0;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        if (text::isBlank(line)) {
            if (start)
                blocks.push_back({std::string_view(start, std::size_t(end - start)), count});
            start = nullptr;
            count = 0;
            continue;
        }
        if (!start)
            start = line.data();
        end = line.data() + line.size();
        ++count;
    }
    if (start)
        blocks.push_back({std::string_view(start, std::size_t(end - start)), count});
    return blocks;
}

std::vector<std::string_view> sampleOf(std::string_view body, std::size_t count)
{
    std::vector<std::string_view> out;
    DataLines lines(body);
    for (std::string_view line; out.size() < count && lines.next(line);)
        out.push_back(line);
    return out;
}

} // namespace tabulo::layout::lines

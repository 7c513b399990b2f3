// Reading the layout of an output that no parser knows by name. It stays one unit, longer than
// the others: the plan (blocks, title lines, records) and the cells it emits share a dozen small
// line readers that are nobody else's business; split, they would need a header of internals
// that every part includes anyway.
#include "core/parser/table_layout.h"

#include "core/parser/aligned_columns.h"
#include "core/parser/text_rules.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tabulo::layout {

namespace {

// How many data lines below a title line decide whether it is aligned and how its titles
// group. A bounded sample keeps a large output linear.
constexpr std::size_t kSampleLines = 256;
// How far into a block its title line is looked for (banner lines above it).
constexpr std::size_t kTitleSearch = 6;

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

// ---- key/value lines -------------------------------------------------------------------

struct KeyValue
{
    std::string_view key, value;
};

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

// ---- blocks and tables -----------------------------------------------------------------

// A run of non-blank lines: from the start of its first line to the end of its last.
struct Block
{
    std::string_view text;
    std::size_t lines = 0;
};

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

std::vector<std::string_view> sampleOf(std::string_view body, std::size_t count)
{
    std::vector<std::string_view> out;
    DataLines lines(body);
    for (std::string_view line; out.size() < count && lines.next(line);)
        out.push_back(line);
    return out;
}

// One table: its title line, the banner line right above it (if any) and its data, from
// just after the title line to the end of the last block that continues it.
struct Table
{
    std::string_view banner;
    std::string_view title;
    std::string_view body;
    std::size_t rows = 0;
    // Filled in by the plan:
    bool aligned = false;
    std::optional<text::AlignedColumns> columns;
    Headers titles;
    std::vector<std::size_t> place; // header position of each cell
    std::string section;            // value of the section column
};

// Where a block's title line is: the first title line of its first lines that has data
// under it, with the lines above it being banners (not titles themselves, or shorter ones,
// as "Kernel IP routing table" over route's titles). A block of words alone has its first
// line as titles only when it comes first.
std::optional<std::size_t> titleIndex(const std::vector<std::string_view> &first, bool firstBlock,
                                      const std::unordered_set<std::string_view> &repeated)
{
    std::vector<std::string_view> tokens, above;
    for (std::size_t i = 0; i < first.size() && i < kTitleSearch; ++i) {
        if (!isTitleLine(first[i]))
            continue;
        const bool last = i + 1 == first.size();
        if (last ? i == 0 : isTitleLine(first[i + 1]))
            continue;
        words(first[i], tokens);
        bool bannersAbove = true;
        for (std::size_t j = 0; j < i && bannersAbove; ++j) {
            words(first[j], above);
            // Over a title line without rows only lines of numbers count as banners, unless
            // the same titles head another block: a section without rows (an empty chain).
            bannersAbove = !isTitleLine(first[j]) || (!last && above.size() < tokens.size()) ||
                           (last && repeated.count(text::trim(first[i])) > 0);
        }
        if (bannersAbove)
            return i;
    }
    if (firstBlock && !first.empty() && isTitleLine(first[0]))
        return 0;
    return std::nullopt;
}

// The column titles of one table and how its lines are cut.
void shapeTable(Table &t)
{
    const auto sample = sampleOf(t.body, kSampleLines);
    // Without rows nothing shows how the titles group: one title a word.
    t.aligned = !sample.empty() && isAligned(t.title, sample);
    if (t.aligned) {
        t.columns.emplace(t.title, sample);
        for (const auto title : t.columns->titles())
            t.titles.emplace_back(title);
    } else {
        std::vector<std::string_view> tokens;
        if (sample.empty())
            words(t.title, tokens);
        else
            text::tokenize(t.title, tokens);
        t.titles = text::toStrings(tokens);
    }
    // sysstat prints the time of the report over its time column.
    if (!t.titles.empty() && isTimeOfDay(text::trim(t.titles[0])))
        t.titles[0] = "Time";
}

void cutLine(const Table &t, std::string_view line, std::vector<std::string_view> &cells)
{
    if (t.aligned) {
        t.columns->cut(line, cells);
        return;
    }
    text::tokenize(line, cells);
    if (!t.titles.empty())
        text::foldRest(cells, t.titles.size() - 1, line);
}

enum class Kind
{
    Empty,
    OneLine,
    Uptime,
    Records,
    Mount,
    KeyValues,
    KeyValueRows,
    Headerless,
    Tables
};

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

struct MountLine
{
    std::string_view cells[4];
};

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

struct Plan
{
    Kind kind = Kind::Empty;
    Headers headers;
    std::string_view text; // the lines the rows come from
    std::vector<Table> tables;
    bool sectionColumn = false;
    bool rowPerLine = false;          // KeyValueRows: a row per line (blkid), not per block
    bool restColumn = false;          // KeyValueRows: the last column holds the pairs of other keys
    std::size_t width = 0;            // Headerless: the token count folded at
    bool tabs = false;                // Headerless: fields between tabs
    std::vector<std::string> leftOut; // sections not in the table, told to the sink
};

// Field names from the manual pages of passwd(5) and group(5).
Headers recordTitles(std::string_view text, std::size_t fields)
{
    std::vector<std::string_view> f;
    bool passwd = fields == 7, group = fields == 4;
    DataLines lines(text);
    std::size_t seen = 0;
    for (std::string_view line; (passwd || group) && seen < kSampleLines && lines.next(line); ++seen) {
        splitColons(line, f);
        passwd = passwd && allDigits(f[2]) && allDigits(f[3]);
        group = group && allDigits(f[2]);
    }
    if (passwd)
        return {"Login name", "Password", "UID", "GID", "Comment", "Home directory", "Shell"};
    if (group)
        return {"Group name", "Password", "GID", "User list"};
    return numbered(fields);
}

bool planRecordsOrLists(std::string_view output, Plan &plan)
{
    // One pass over the data lines, each shape given up at its first line that does not fit
    // it; a table fails all of them on its title line or the one after.
    bool mount = true, kv = true;
    std::size_t fields = 0;
    bool records = true;
    std::size_t count = 0;
    DataLines lines(output);
    for (std::string_view line; (mount || kv || records) && lines.next(line);) {
        ++count;
        mount = mount && mountLine(line).has_value();
        kv = kv && keyValue(line).has_value();
        if (records) {
            const std::size_t f = recordFields(line);
            records = f >= 3 && (fields == 0 || f == fields);
            fields = f;
        }
    }
    if (count == 0)
        return false;
    plan.text = output;
    if (mount) {
        plan.kind = Kind::Mount;
        plan.headers = {"Device", "Mount point", "Type", "Options"};
        return true;
    }
    if (records && (count > 1 || recordTitles(output, fields).front() != "1")) {
        plan.kind = Kind::Records;
        plan.headers = recordTitles(output, fields);
        return true;
    }
    if (count == 1)
        return false;
    if (!kv)
        return false;
    // One row per line when each value is a list of KEY="value" (blkid), one per block when
    // blocks repeat their first key, else one row per key.
    bool pairs = true;
    std::vector<KeyValue> found;
    {
        DataLines again(output);
        for (std::string_view line; pairs && again.next(line);)
            pairs = quotedPairs(keyValue(line)->value, nullptr) &&
                    keyValue(line)->key.find('=') == std::string_view::npos;
    }
    const auto blocks = blocksOf(output);
    bool repeated = blocks.size() > 1;
    std::string_view firstKey;
    for (const Block &b : blocks) {
        if (!repeated)
            break;
        const auto key = keyValue(text::firstLine(b.text))->key;
        if (firstKey.empty())
            firstKey = key;
        repeated = key == firstKey;
    }
    if (!pairs && !repeated) {
        plan.kind = Kind::KeyValues;
        plan.headers = {"Name", "Value"};
        return true;
    }
    plan.kind = Kind::KeyValueRows;
    // The keys in the order they first come, and how often each comes (views into the output).
    std::vector<std::string_view> order;
    std::unordered_map<std::string_view, std::size_t> seen;
    if (pairs)
        seen.emplace("Name", 1); // the rows' own column: a key of that name is not another
    std::size_t rows = 0;
    DataLines again(output);
    for (std::string_view line; again.next(line);) {
        const KeyValue kvp = *keyValue(line);
        found.clear();
        if (pairs)
            quotedPairs(kvp.value, &found);
        else
            found.push_back(kvp);
        for (const KeyValue &p : found)
            if (seen[p.key]++ == 0)
                order.push_back(p.key);
        rows += pairs ? 1 : 0;
    }
    if (!pairs)
        rows = blocksOf(output).size();
    if (pairs)
        plan.headers.push_back("Name");
    // Every row has a cell for every column: many keys that each come in few rows would cost
    // many times the output (a million rows of a key of their own, a million squared cells).
    // Past what a few cells a byte allow, the keys that come most often get columns and the
    // last column holds each row's other pairs.
    constexpr std::size_t kCellBytes = 8;
    constexpr std::size_t kFewColumns = 16;
    const std::size_t room = std::max<std::size_t>(
        kFewColumns,
        std::min(text::kMaxPieces, 2 * output.size() / (kCellBytes * std::max<std::size_t>(rows, 1))));
    const std::size_t own = plan.headers.size();
    if (own + order.size() <= room) {
        for (const auto key : order)
            plan.headers.emplace_back(key);
    } else {
        std::vector<std::string_view> often(order);
        std::stable_sort(often.begin(), often.end(),
                         [&seen](std::string_view a, std::string_view b) { return seen[a] > seen[b]; });
        often.resize(room - own - 1);
        const std::unordered_set<std::string_view> kept(often.begin(), often.end());
        for (const auto key : order)
            if (kept.count(key))
                plan.headers.emplace_back(key);
        plan.headers.emplace_back("\u2026");
        plan.restColumn = true;
    }
    plan.rowPerLine = pairs;
    return true;
}

void planTables(std::string_view output, Plan &plan)
{
    const auto blocks = blocksOf(output);
    std::vector<std::string_view> first;
    // Lines below the first of a block that stand in more than one block: titles of sections.
    std::unordered_set<std::string_view> seen, repeated;
    for (const auto &block : blocks) {
        first = sampleOf(block.text, kTitleSearch + 1);
        for (std::size_t i = 1; i < first.size(); ++i)
            if (!seen.insert(text::trim(first[i])).second)
                repeated.insert(text::trim(first[i]));
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        first = sampleOf(blocks[b].text, kTitleSearch + 1);
        const auto at = titleIndex(first, plan.tables.empty() && b == 0, repeated);
        if (!at) {
            // Rows of the table above after a blank line; before any table, a preamble.
            if (!plan.tables.empty()) {
                Table &t = plan.tables.back();
                t.body = std::string_view(t.body.data(), std::size_t(blocks[b].text.data() +
                                                                     blocks[b].text.size() - t.body.data()));
                t.rows += blocks[b].lines;
            }
            continue;
        }
        Table t;
        t.title = first[*at];
        if (*at > 0)
            t.banner = first[*at - 1];
        const char *bodyStart = t.title.data() + t.title.size();
        if (bodyStart < blocks[b].text.data() + blocks[b].text.size())
            ++bodyStart; // the line feed
        t.body = std::string_view(bodyStart,
                                  std::size_t(blocks[b].text.data() + blocks[b].text.size() - bodyStart));
        t.rows = blocks[b].lines - *at - 1;
        plan.tables.push_back(std::move(t));
    }
    if (plan.tables.empty()) {
        // No title line anywhere: every line is a row, under numbered titles.
        plan.kind = Kind::Headerless;
        plan.text = output;
        std::vector<std::string_view> tokens;
        const auto sample = sampleOf(output, kSampleLines);
        // Fields between tabs (du) may hold blanks.
        plan.tabs = std::all_of(sample.begin(), sample.end(),
                                [](std::string_view l) { return l.find('\t') != std::string_view::npos; });
        for (const auto line : sample) {
            fields(line, plan.tabs, tokens);
            plan.width = std::max(plan.width, tokens.size());
        }
        plan.width = std::max<std::size_t>(plan.width, 1);
        plan.headers = numbered(plan.width);
        return;
    }
    plan.kind = Kind::Tables;
    // The last table runs to the end of the output, as lines of blanks there were rows.
    Table &last = plan.tables.back();
    last.body =
        std::string_view(last.body.data(), std::size_t(output.data() + output.size() - last.body.data()));
    // Tables without rows (an empty chain) add nothing but titles.
    if (std::any_of(plan.tables.begin(), plan.tables.end(), [](const Table &t) { return t.rows > 0; }))
        plan.tables.erase(std::remove_if(plan.tables.begin(), plan.tables.end(),
                                         [](const Table &t) { return t.rows == 0; }),
                          plan.tables.end());
    for (Table &t : plan.tables)
        shapeTable(t);

    // Tables with the same titles are one table (a section column tells them apart when
    // each has a banner: iptables' chains); tables that share titles make one table of all
    // their columns; tables with nothing in common leave the largest kind.
    std::unordered_map<std::string, std::size_t> kinds; // titles joined -> kind index
    std::vector<std::size_t> kindOf, kindRows;
    std::vector<std::size_t> kindFirst;
    for (std::size_t i = 0; i < plan.tables.size(); ++i) {
        std::string key;
        for (const auto &title : plan.tables[i].titles)
            key.append(title).push_back('\n');
        const auto [it, added] = kinds.emplace(std::move(key), kindRows.size());
        if (added) {
            kindRows.push_back(0);
            kindFirst.push_back(i);
        }
        kindOf.push_back(it->second);
        kindRows[it->second] += plan.tables[i].rows;
    }
    bool shared = kindRows.size() > 1;
    if (shared) {
        // Any title that two kinds have in common.
        std::unordered_map<std::string_view, std::size_t> owner;
        shared = false;
        for (std::size_t k = 0; k < kindFirst.size() && !shared; ++k)
            for (const auto &title : plan.tables[kindFirst[k]].titles) {
                const auto [it, added] = owner.emplace(title, k);
                if (!added && it->second != k) {
                    shared = true;
                    break;
                }
            }
        if (!shared) {
            std::size_t best = 0;
            for (std::size_t k = 1; k < kindRows.size(); ++k)
                if (kindRows[k] >= kindRows[best])
                    best = k;
            std::vector<Table> kept;
            for (std::size_t i = 0; i < plan.tables.size(); ++i) {
                if (kindOf[i] == best) {
                    kept.push_back(std::move(plan.tables[i]));
                    continue;
                }
                // Named by its banner ("avg-cpu:") or else its first title, with its rows.
                const Table &t = plan.tables[i];
                std::string what(!t.banner.empty()   ? t.banner
                                 : !t.titles.empty() ? std::string_view(t.titles.front())
                                                     : std::string_view("a section"));
                while (!what.empty() && (what.back() == ':' || what.back() == ' '))
                    what.pop_back();
                what += " (" + std::to_string(t.rows) + (t.rows == 1 ? " row)" : " rows)");
                plan.leftOut.push_back(std::move(what));
            }
            plan.tables = std::move(kept);
        }
    }
    bool banners = plan.tables.size() > 1;
    for (const Table &t : plan.tables)
        banners = banners && !t.banner.empty();
    std::vector<std::string_view> tokens;
    if (banners) {
        // "Chain INPUT (policy ACCEPT)": the first word names the column, the second the section.
        words(plan.tables[0].banner, tokens);
        plan.sectionColumn = tokens.size() >= 2;
        if (plan.sectionColumn)
            plan.headers.emplace_back(tokens[0]);
        for (Table &t : plan.tables) {
            words(t.banner, tokens);
            if (tokens.size() >= 2)
                t.section = std::string(tokens[1]);
        }
    }
    // Where each table's columns go: a title a table shares with those before it (its n-th
    // occurrence with their n-th) keeps its column.
    std::unordered_map<std::string, std::vector<std::size_t>> at;
    for (Table &t : plan.tables) {
        std::unordered_map<std::string_view, std::size_t> seenHere;
        for (const auto &title : t.titles) {
            const std::size_t n = seenHere[title]++;
            auto &positions = at[title];
            if (n == positions.size()) {
                positions.push_back(plan.headers.size());
                plan.headers.push_back(title);
            }
            t.place.push_back(positions[n]);
        }
    }
}

Plan makePlan(std::string_view output)
{
    Plan plan;
    if (output.empty() || text::isBlank(output)) {
        plan.headers = text::firstLineTokens(output);
        return plan;
    }
    if (planRecordsOrLists(output, plan))
        return plan;
    // One line of data: one row.
    std::size_t count = 0;
    std::string_view only;
    {
        DataLines lines(output);
        for (std::string_view line; count < 2 && lines.next(line); ++count)
            only = line;
    }
    if (count == 1 && uptimeLine(only)) {
        plan.kind = Kind::Uptime;
        plan.text = only;
        plan.headers = {"Time", "Up", "Users", "Load 1 min", "Load 5 min", "Load 15 min"};
        return plan;
    }
    if (count == 1) {
        plan.kind = Kind::OneLine;
        plan.text = only;
        std::vector<std::string_view> tokens;
        words(only, tokens);
        const bool pairs = std::all_of(tokens.begin(), tokens.end(), [](std::string_view t) {
            const std::size_t eq = t.find('=');
            return eq != std::string_view::npos && eq > 0;
        });
        if (pairs) {
            for (const auto t : tokens)
                plan.headers.emplace_back(t.substr(0, t.find('=')));
        } else if (const auto kv = keyValue(only)) {
            plan.headers.emplace_back(kv->key);
        } else {
            plan.headers = numbered(tokens.size());
        }
        return plan;
    }
    planTables(output, plan);
    return plan;
}

void emit(const Plan &plan, CellSink &sink)
{
    std::vector<std::string_view> cells, row;
    switch (plan.kind) {
    case Kind::Empty:
        return;
    case Kind::OneLine: {
        words(plan.text, cells);
        if (plan.headers.size() == cells.size() && cells.size() > 0 &&
            cells[0].find('=') != std::string_view::npos &&
            plan.headers[0] == cells[0].substr(0, cells[0].find('='))) {
            for (auto &c : cells)
                c = c.substr(c.find('=') + 1);
        } else if (const auto kv = keyValue(plan.text);
                   kv && plan.headers.size() == 1 && plan.headers[0] == kv->key) {
            cells.assign(1, kv->value);
        } else {
            text::foldRest(cells, plan.headers.size() - 1, text::trim(plan.text));
        }
        sink.addCells(cells);
        return;
    }
    case Kind::Uptime: {
        const auto cells = *uptimeLine(plan.text);
        sink.addCells(cells);
        return;
    }
    case Kind::Mount: {
        DataLines lines(plan.text);
        for (std::string_view line; lines.next(line);) {
            const auto m = mountLine(line);
            sink.addCells(m->cells);
        }
        return;
    }
    case Kind::Records: {
        DataLines lines(plan.text);
        for (std::string_view line; lines.next(line);) {
            splitColons(line, cells);
            sink.addCells(cells);
        }
        return;
    }
    case Kind::KeyValues: {
        DataLines lines(plan.text);
        for (std::string_view line; lines.next(line);) {
            const KeyValue kv = *keyValue(line);
            const std::string_view pair[2] = {kv.key, kv.value};
            sink.addCells(pair);
        }
        return;
    }
    case Kind::KeyValueRows: {
        std::unordered_map<std::string_view, std::size_t> column;
        const std::size_t keyed = plan.headers.size() - (plan.restColumn ? 1 : 0);
        for (std::size_t i = 0; i < keyed; ++i)
            column.emplace(plan.headers[i], i);
        std::vector<KeyValue> found;
        std::string rest; // the row's pairs of keys without a column, as KEY="value"
        const auto put = [&](const KeyValue &kv) {
            const auto it = column.find(kv.key);
            if (it != column.end()) {
                if (row[it->second].empty())
                    row[it->second] = kv.value;
            } else if (plan.restColumn) {
                const std::string_view quote = plan.rowPerLine ? "\"" : "";
                rest.append(rest.empty() ? "" : " ").append(kv.key).append("=");
                rest.append(quote).append(kv.value).append(quote);
            }
        };
        const auto finishRow = [&] {
            if (plan.restColumn)
                row.back() = rest;
            sink.addCells(row);
            rest.clear();
        };
        if (plan.rowPerLine) {
            DataLines lines(plan.text);
            for (std::string_view line; lines.next(line);) {
                const KeyValue kv = *keyValue(line);
                row.assign(plan.headers.size(), std::string_view());
                row[0] = kv.key;
                found.clear();
                quotedPairs(kv.value, &found);
                for (const auto &p : found)
                    put(p);
                finishRow();
            }
            return;
        }
        for (const Block &b : blocksOf(plan.text)) {
            row.assign(plan.headers.size(), std::string_view());
            DataLines lines(b.text);
            for (std::string_view line; lines.next(line);)
                put(*keyValue(line));
            finishRow();
        }
        return;
    }
    case Kind::Headerless: {
        DataLines lines(plan.text);
        for (std::string_view line; lines.next(line);) {
            const std::string_view t = text::trim(line);
            fields(t, plan.tabs, cells);
            text::foldRest(cells, plan.width - 1, t);
            sink.addCells(cells);
        }
        return;
    }
    case Kind::Tables:
        break;
    }
    const std::size_t width = plan.headers.size();
    for (const Table &t : plan.tables) {
        bool inPlace = !plan.sectionColumn;
        for (std::size_t i = 0; i < t.place.size() && inPlace; ++i)
            inPlace = t.place[i] == i;
        text::Lines lines(t.body);
        for (std::string_view line; lines.next(line);) {
            // Lines of blanks are rows of the split at blanks, as they always were; a table
            // in columns has no such rows.
            if (line.empty() || isRuleLine(line) || (t.aligned && text::isBlank(line)))
                continue;
            cutLine(t, line, cells);
            if (inPlace) {
                sink.addCells(cells);
                continue;
            }
            row.assign(width, std::string_view());
            if (plan.sectionColumn)
                row[0] = t.section;
            for (std::size_t i = 0; i < cells.size() && i < t.place.size(); ++i)
                row[t.place[i]] = cells[i];
            // Past the last title: the split at blanks folded it into the last cell already.
            sink.addCells(row);
        }
    }
}

} // namespace

bool isNumeric(std::string_view token)
{
    if (token.empty())
        return false;
    if (isDigit(token[0]))
        return true;
    return token.size() > 1 && (token[0] == '-' || token[0] == '+' || token[0] == '.') && isDigit(token[1]);
}

bool isRuleLine(std::string_view line)
{
    std::size_t marks = 0;
    for (const char c : line) {
        if (c == '-' || c == '=' || c == '+' || c == '|')
            ++marks;
        else if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return marks >= 2;
}

bool isTitleLine(std::string_view line)
{
    std::vector<std::string_view> tokens;
    words(line, tokens);
    std::size_t i = 0;
    if (i < tokens.size() && isTimeOfDay(tokens[i])) {
        ++i;
        if (i < tokens.size() && (tokens[i] == "AM" || tokens[i] == "PM"))
            ++i;
    }
    if (i == tokens.size())
        return false;
    for (; i < tokens.size(); ++i)
        if (isNumeric(tokens[i]))
            return false;
    return true;
}

double alignedShare(std::string_view titleLine, std::span<const std::string_view> sample)
{
    std::vector<std::string_view> tokens;
    std::vector<text::ColumnSpan> w, spans;
    text::tokenSpans(titleLine, tokens, w);
    if (w.empty())
        return 0;
    const std::size_t reach = 4 * titleLine.size() + 64;
    std::size_t all = 0, fit = 0;
    for (const auto line : sample) {
        text::tokenSpans(line.substr(0, reach), tokens, spans);
        for (const auto &t : spans) {
            ++all;
            if (t.start >= w.back().end) {
                ++fit;
                continue;
            }
            // In a gap between two titles is fine (a centred title over left-aligned values,
            // as ntpq prints them); before the first title the line is out of step.
            fit += t.end > w.front().start;
        }
    }
    return all == 0 ? 1.0 : double(fit) / double(all);
}

bool isAligned(std::string_view titleLine, std::span<const std::string_view> sample)
{
    const std::string_view title = text::trim(titleLine);
    if (title.find('\t') != std::string_view::npos)
        return false;
    bool wide = title.find("  ") != std::string_view::npos;
    for (const auto line : sample) {
        const std::string_view t = text::trim(line);
        if (t.find('\t') != std::string_view::npos)
            return false;
        wide = wide || t.find("  ") != std::string_view::npos;
    }
    std::vector<std::string_view> tokens;
    words(title, tokens);
    return wide && tokens.size() >= 2 && alignedShare(titleLine, sample) >= 0.9;
}

TwoLevelTitles twoLevelTitles(std::string_view upper, std::string_view lower)
{
    TwoLevelTitles out;
    out.line = std::string(lower);
    std::vector<std::string_view> up, low;
    std::vector<text::ColumnSpan> upSpan, lowSpan;
    text::tokenSpans(upper, up, upSpan);
    text::tokenSpans(lower, low, lowSpan);
    const auto isAscii = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    const bool ascii = isAscii(upper) && isAscii(lower);
    for (std::size_t g = 0; g < up.size(); ++g) {
        std::string_view name = up[g];
        while (!name.empty() && name.front() == '-')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == '-')
            name.remove_suffix(1);
        out.group.push_back(name);
        out.groupSpan.emplace_back(upSpan[g].start, upSpan[g].end);
        bool covered = false;
        for (const auto &s : lowSpan)
            covered = covered || (s.start < upSpan[g].end && upSpan[g].start < s.end);
        // Only plain ASCII lines are rewritten in place; the column is the byte offset then.
        if (!covered && !name.empty() && ascii && upSpan[g].start + name.size() <= out.line.size()) {
            bool blank = true;
            for (std::size_t i = upSpan[g].start;
                 i < upSpan[g].start + name.size() + 1 && i < out.line.size(); ++i)
                blank = blank && out.line[i] == ' ';
            if (blank) {
                out.line.replace(upSpan[g].start, name.size(), name);
                out.needed = true;
            }
        }
    }
    return out;
}

Headers joinLevels(const TwoLevelTitles &levels, std::span<const std::string_view> titles)
{
    Headers out;
    for (const auto title : titles) {
        const auto start = std::size_t(title.data() - levels.line.data());
        const std::size_t end = start + title.size();
        std::string_view group;
        for (std::size_t g = 0; g < levels.group.size(); ++g)
            if (levels.groupSpan[g].first < end && start < levels.groupSpan[g].second)
                group = levels.group[g];
        if (group.empty() || group == title)
            out.emplace_back(title);
        else
            out.push_back(std::string(group) + " " + std::string(title));
    }
    return out;
}

Headers genericHeaders(std::string_view output)
{
    return makePlan(output).headers;
}

void genericParse(std::string_view output, CellSink &sink)
{
    const Plan plan = makePlan(output);
    for (const auto &what : plan.leftOut)
        sink.leftOut(what);
    emit(plan, sink);
}

} // namespace tabulo::layout

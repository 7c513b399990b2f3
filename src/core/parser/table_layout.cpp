// Reading the layout of an output that no parser knows by name: the plan (blocks, title lines,
// records) and the cells it emits. The readers of single lines are in layout_lines, the tests
// of title lines in title_lines.
#include "core/parser/table_layout.h"

#include "core/parser/layout_lines.h"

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

using namespace lines;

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
        // Blanks before the first title are padding (a right-aligned first column, as
        // `ps -o pid,comm` prints it), not an empty field.
        std::vector<std::string_view> tokens;
        words(t.title, tokens);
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
    text::tokenize(text::trimStart(line), cells);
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

#include "core/parser/json_table.h"

#include "core/parser/text_rules.h"

#include <simdjson.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace tabulo::json {

namespace dom = simdjson::dom;

namespace {

constexpr std::string_view kChildren = "children";

bool isArrayOfObjects(dom::element value)
{
    dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS || array.size() == 0)
        return false;
    for (dom::element item : array)
        if (!item.is_object())
            return false;
    return true;
}

// A value as a cell: strings as they are, numbers and booleans as JSON writes them, null as
// nothing, an array of plain values joined with ", ", anything else as its JSON.
std::string cellText(dom::element value)
{
    switch (value.type()) {
    case dom::element_type::STRING:
        return std::string(std::string_view(value.get_string()));
    case dom::element_type::NULL_VALUE:
        return {};
    case dom::element_type::ARRAY: {
        std::string joined;
        for (dom::element item : dom::array(value.get_array())) {
            if (item.is_object() || item.is_array())
                return simdjson::minify(value);
            if (!joined.empty())
                joined += ", ";
            joined += cellText(item);
        }
        return joined;
    }
    default:
        return simdjson::minify(value);
    }
}

} // namespace

struct Reader::State
{
    dom::parser parser;
    std::string joinedLines; // JSON lines made one array, kept while the parser reads it
    std::vector<dom::element> records;
    dom::element values; // an object of values: Name/Value rows
    bool nameValue = false;
    bool fieldData = false; // lscpu -J: records of a "field" and its "data", Name/Value rows
    bool ok = false;
    Headers headers;
    std::unordered_map<std::string, std::size_t> column;

    bool read(std::string_view text)
    {
        dom::element root;
        if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
            return false;
        if (root.is_array()) {
            if (!isArrayOfObjects(root))
                return dom::array(root.get_array()).size() == 0;
            for (dom::element item : dom::array(root.get_array()))
                records.push_back(item);
            return true;
        }
        if (!root.is_object())
            return false;
        // {"blockdevices": […]}: the one array of objects among the members is the table.
        const dom::object object = root.get_object();
        dom::element table;
        std::size_t tables = 0;
        for (const auto field : object) {
            if (isArrayOfObjects(field.value)) {
                table = field.value;
                ++tables;
            }
        }
        if (tables == 1 && object.size() == 1) {
            for (dom::element item : dom::array(table.get_array()))
                records.push_back(item);
            return true;
        }
        values = root;
        nameValue = true;
        return true;
    }

    // One object a line (blank lines aside): read as one array of them.
    bool readLines(std::string_view text)
    {
        joinedLines = "[";
        text::Lines lines(text);
        std::size_t count = 0;
        for (std::string_view line; lines.next(line);) {
            const std::string_view trimmed = text::trim(line);
            if (trimmed.empty())
                continue;
            if (trimmed.front() != '{')
                return false;
            if (count++ > 0)
                joinedLines += ",\n";
            joinedLines.append(trimmed);
        }
        joinedLines += "]";
        if (count < 2)
            return false;
        dom::element root;
        if (parser.parse(joinedLines).get(root) != simdjson::SUCCESS || !isArrayOfObjects(root))
            return false;
        // A line holding two objects, or one cut across lines, would have read the same: only
        // one object a line counts as JSON lines.
        if (dom::array(root.get_array()).size() != count)
            return false;
        for (dom::element item : dom::array(root.get_array()))
            records.push_back(item);
        return true;
    }

    void addTitle(std::string title)
    {
        if (column.emplace(title, headers.size()).second)
            headers.push_back(std::move(title));
    }

    void collectTitles(dom::object object, const std::string &prefix)
    {
        for (const auto field : object) {
            const std::string key = prefix + std::string(field.key);
            if (prefix.empty() && field.key == kChildren && isArrayOfObjects(field.value)) {
                for (dom::element child : dom::array(field.value.get_array()))
                    collectTitles(child.get_object(), prefix);
            } else if (field.value.is_object() && dom::object(field.value.get_object()).size() > 0) {
                collectTitles(field.value.get_object(), key + ".");
            } else {
                addTitle(key);
            }
        }
    }

    void fill(dom::object object, const std::string &prefix, std::vector<std::string> &cells,
              std::vector<dom::element> &children) const
    {
        for (const auto field : object) {
            const std::string key = prefix + std::string(field.key);
            if (prefix.empty() && field.key == kChildren && isArrayOfObjects(field.value)) {
                for (dom::element child : dom::array(field.value.get_array()))
                    children.push_back(child);
            } else if (field.value.is_object() && dom::object(field.value.get_object()).size() > 0) {
                fill(field.value.get_object(), key + ".", cells, children);
            } else if (const auto at = column.find(key); at != column.end()) {
                cells[at->second] = cellText(field.value);
            }
        }
    }

    void emitRecord(dom::element record, std::size_t depth, CellSink &sink) const
    {
        std::vector<std::string> cells(headers.size());
        std::vector<dom::element> children;
        fill(record.get_object(), {}, cells, children);
        // A child stands right under its parent, its first cell set in by its depth, so that
        // the tree reads as lsblk draws it.
        // "Architecture:" names the value that follows; as a Name it needs no colon.
        if (fieldData && !cells[0].empty() && cells[0].back() == ':')
            cells[0].pop_back();
        if (depth > 0 && !cells.empty())
            cells[0] = std::string(2 * (depth - 1), ' ') + "\u2514\u2500" + cells[0];
        const std::vector<std::string_view> views(cells.begin(), cells.end());
        sink.addCells(views);
        for (dom::element child : children)
            emitRecord(child, depth + 1, sink);
    }
};

bool mayBeJson(std::string_view output)
{
    const std::string_view start = text::trimStart(output);
    return !start.empty() && (start.front() == '{' || start.front() == '[');
}

Reader::Reader(std::string_view output) : m_state(new State)
{
    State &s = *m_state;
    s.ok = mayBeJson(output) && (s.read(output) || (s.records.clear(), s.readLines(output)));
    if (!s.ok)
        return;
    if (s.nameValue) {
        s.headers = {"Name", "Value"};
        return;
    }
    for (dom::element record : s.records)
        s.collectTitles(record.get_object(), {});
    if (s.headers == Headers{"field", "data"}) {
        s.fieldData = true;
        s.headers = {"Name", "Value"}; // the columns stay where they are: only their titles change
    }
}

Reader::~Reader()
{
    delete m_state;
}

bool Reader::ok() const
{
    return m_state->ok;
}

const Headers &Reader::headers() const
{
    return m_state->headers;
}

void Reader::emit(CellSink &sink) const
{
    const State &s = *m_state;
    if (!s.ok)
        return;
    if (s.nameValue) {
        // Nested objects as "parent.key" names, in order.
        std::vector<std::pair<std::string, std::string>> rows;
        const auto walk = [&rows](auto &&self, dom::object object, const std::string &prefix) -> void {
            for (const auto field : object) {
                const std::string key = prefix + std::string(field.key);
                if (field.value.is_object() && dom::object(field.value.get_object()).size() > 0)
                    self(self, field.value.get_object(), key + ".");
                else
                    rows.emplace_back(key, cellText(field.value));
            }
        };
        walk(walk, s.values.get_object(), {});
        for (const auto &[name, value] : rows) {
            const std::string_view pair[2] = {name, value};
            sink.addCells(pair);
        }
        return;
    }
    for (dom::element record : s.records)
        s.emitRecord(record, 0, sink);
}

} // namespace tabulo::json

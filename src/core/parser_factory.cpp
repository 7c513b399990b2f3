#include "core/parser_factory.h"

#include "core/parser/csv_table.h"
#include "core/parser/forced_readings.h"
#include "core/parser/json_table.h"
#include "core/parser/parser_registry.h"
#include "core/parser/record_lines.h"
#include "core/parser/text_rules.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace tabulo {

namespace {
constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxCell = detail::CellRef::kArenaBit - 1;

// The title of a last column that holds the rest of wider lines: its own first word and a
// mark that more follows (a title line cut at the limit would otherwise be the whole rest of
// that line).
std::string lastTitle(std::string_view title)
{
    const std::string_view trimmed = text::trim(title);
    std::size_t end = 0;
    while (end < trimmed.size() && text::whitespaceAt(trimmed, end) == 0)
        ++end;
    return std::string(trimmed.substr(0, end)) + (trimmed.empty() ? "\u2026" : " \u2026");
}
} // namespace

RowBuilder::RowBuilder(Headers headers, std::shared_ptr<const void> owner, std::string_view source)
    : m_data(std::make_shared<detail::ResultData>())
{
    if (source.size() > kMaxText)
        throw std::length_error(
            "LengthError: the output is larger than 4 GiB and cannot be shown as a table");
    m_data->owner = std::move(owner);
    m_data->source = source;
    // A header line can hold hundreds of thousands of words: look keys up by hash, and move
    // the titles in (one of a 50 MB line is not copied again).
    // A title that occurs again is another column: it gets the number of its occurrence
    // ("A (2)", or "(2)" for the empty title), the next free one should that be taken too.
    const std::size_t columns = std::min(headers.size(), text::kMaxPieces);
    if (columns < headers.size())
        m_data->columnsJoined = true;
    auto &keys = m_data->keys;
    keys.reserve(columns); // never moves: `taken` views its strings
    std::unordered_set<std::string_view> taken;
    taken.reserve(columns);
    std::unordered_map<std::string, std::size_t> occurrences;
    for (std::size_t j = 0; j < columns; ++j) {
        std::string title =
            j + 1 == columns && m_data->columnsJoined ? lastTitle(headers[j]) : std::move(headers[j]);
        if (taken.count(title)) {
            std::size_t &n = occurrences[title];
            if (n == 0)
                n = 1;
            std::string key;
            do {
                key = title + (title.empty() ? "(" : " (") + std::to_string(++n) + ")";
            } while (taken.count(key));
            title = std::move(key);
        }
        keys.push_back(std::move(title));
        taken.insert(keys.back());
    }
    // Reserve for one row per line where that is cheap to be wrong about, so that large
    // results do not pay for repeated growth.
    const std::string_view text = m_data->source;
    std::size_t lines = 1;
    for (const char *p = text.data(), *end = p + text.size();
         (p = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr; ++p)
        ++lines;
    const std::size_t wanted = lines * keys.size();
    if (wanted * sizeof(detail::CellRef) <= 2 * text.size() + 4096)
        m_data->cells.reserve(wanted);
}

detail::CellRef RowBuilder::store(std::string_view cell)
{
    if (cell.empty())
        return {};
    const std::string_view source = m_data->source;
    const char *begin = source.data();
    if (cell.data() >= begin && cell.data() + cell.size() <= begin + source.size())
        return {std::uint32_t(cell.data() - begin), std::uint32_t(cell.size())};
    std::string &arena = m_data->arena;
    if (cell.size() > kMaxCell || arena.size() + cell.size() > kMaxText)
        throw std::length_error("LengthError: the output is too large to be shown as a table");
    const auto offset = std::uint32_t(arena.size());
    arena.append(cell);
    return {offset, std::uint32_t(cell.size()) | detail::CellRef::kArenaBit};
}

void RowBuilder::markColumnsJoined()
{
    m_data->columnsJoined = true;
    auto &keys = m_data->keys;
    constexpr std::string_view mark = "\u2026";
    if (!keys.empty() && !std::string_view(keys.back()).ends_with(mark))
        keys.back() = lastTitle(keys.back());
}

detail::CellRef RowBuilder::storeJoined(CellList cells)
{
    const std::string_view source = m_data->source;
    const char *begin = source.data();
    const char *end = begin + source.size();
    bool inPlace = true;
    for (std::size_t i = 0; i < cells.size() && inPlace; ++i)
        inPlace = cells[i].data() >= begin && cells[i].data() + cells[i].size() <= end &&
                  (i == 0 || cells[i].data() >= cells[i - 1].data() + cells[i - 1].size());
    if (inPlace) {
        const char *first = cells.front().data();
        return store(std::string_view(first, std::size_t(cells.back().data() + cells.back().size() - first)));
    }
    std::string joined;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            joined.push_back(' ');
        joined.append(cells[i]);
    }
    return store(joined);
}

void RowBuilder::addCells(CellList cells)
{
    const std::size_t n = m_data->keys.size();
    // Only a header list past the limit lets a parser hand more cells than titles; others
    // fold their lines themselves.
    const bool join = m_data->columnsJoined && n > 0 && cells.size() > n;
    for (std::size_t j = 0; j < n; ++j) {
        if (join && j + 1 == n)
            m_data->cells.push_back(storeJoined(cells.subspan(j)));
        else
            m_data->cells.push_back(j < cells.size() ? store(cells[j]) : detail::CellRef{});
    }
    ++m_data->rowCount;
}

void RowBuilder::setIdentityTitle(std::string_view title)
{
    const auto &keys = m_data->keys;
    m_data->identity = std::string_view::npos;
    for (std::size_t c = 0; !title.empty() && c < keys.size(); ++c) {
        if (keys[c] == title) {
            m_data->identity = c;
            return;
        }
    }
}

ResultRows RowBuilder::finish()
{
    // Give back a reservation that was far off, not a few percent (that would copy every cell).
    if (m_data->cells.capacity() > m_data->cells.size() + m_data->cells.size() / 4)
        m_data->cells.shrink_to_fit();
    return ResultRows(std::move(m_data));
}

std::string_view ParserFactory::commandWord(std::string_view command)
{
    return command.substr(0, command.find(' '));
}

std::optional<ReadAs> readAsNamed(std::string_view name)
{
    static constexpr std::pair<std::string_view, ReadAs> names[] = {
        {"auto", ReadAs::Automatic}, {"columns", ReadAs::Columns}, {"json", ReadAs::Json},
        {"csv", ReadAs::Csv},        {"kv", ReadAs::KeyValue},     {"lines", ReadAs::Lines}};
    for (const auto &[text, how] : names) {
        if (text == name)
            return how;
    }
    return std::nullopt;
}

namespace {

template <typename Reader>
ResultRows rowsOf(const Reader &reader, std::shared_ptr<const void> owner, std::string_view output)
{
    RowBuilder builder(reader.headers(), std::move(owner), output);
    reader.emit(builder);
    return builder.finish();
}

} // namespace

ResultRows ParserFactory::parse(std::string_view command, std::shared_ptr<const void> owner,
                                std::string_view output, ReadAs how)
{
    const auto parser = ParserRegistry::fromCommandName(commandWord(command));
    // Colours, CRLF line ends and a leading byte-order mark are how the text was delivered,
    // not part of the table. Most outputs have none, and then the rows point into `output`.
    auto cleaned = std::make_shared<std::string>();
    output = text::cleanOutput(output, *cleaned);
    if (output.data() == cleaned->data())
        owner = std::move(cleaned);
    switch (how) {
    case ReadAs::Json: {
        const json::Reader reader(output);
        if (!reader.ok())
            throw std::invalid_argument("ReadError: the output is not JSON that makes a table (an array or "
                                        "object of objects, JSON lines, or an object of values)");
        return rowsOf(reader, std::move(owner), output);
    }
    case ReadAs::Csv: {
        const csv::Reader reader(command, output, true);
        if (!reader.ok())
            throw std::invalid_argument("ReadError: the output is not records of equal width separated "
                                        "by , ; | or tab");
        return rowsOf(reader, std::move(owner), output);
    }
    case ReadAs::KeyValue: {
        RowBuilder builder(forced::keyValueHeaders(), std::move(owner), output);
        forced::emitKeyValues(output, builder);
        return builder.finish();
    }
    case ReadAs::Lines: {
        RowBuilder builder(forced::linesHeaders(), std::move(owner), output);
        forced::emitLines(output, builder);
        return builder.finish();
    }
    case ReadAs::Columns:
        break;
    case ReadAs::Automatic:
        // JSON is read as JSON whatever the command word: `ip -j a` prints no `ip a` layout.
        if (json::mayBeJson(output)) {
            const json::Reader reader(output);
            if (reader.ok())
                return rowsOf(reader, std::move(owner), output);
        }
        // A delimited file (cat people.csv) is read by its quoting, not split at blanks; the
        // commands with parsers of their own print no such files.
        if (!ParserRegistry::commandTypeOf(commandWord(command))) {
            const csv::Reader reader(command, output);
            if (reader.ok())
                return rowsOf(reader, std::move(owner), output);
            // Records of a fixed form (a crontab, arp's neighbours) are no columns under titles.
            const records::Reader records(command, output);
            if (records.ok())
                return rowsOf(records, std::move(owner), output);
        }
        break;
    }
    text::PieceLimitWatch limit;
    // A title line cut at the limit has the rest of that line as its last title: marking the
    // columns joined below gives it its short form.
    RowBuilder builder(parser->getHeaders(output), std::move(owner), output);
    parser->parse(output, builder);
    if (limit.reached())
        builder.markColumnsJoined();
    builder.setIdentityTitle(parser->identityTitle());
    return builder.finish();
}

ResultRows ParserFactory::parse(std::string_view command, std::shared_ptr<const std::string> output,
                                ReadAs how)
{
    const std::string_view text = *output;
    return parse(command, std::move(output), text, how);
}

ResultRows ParserFactory::parse(std::string_view command, std::string output, ReadAs how)
{
    return parse(command, std::make_shared<const std::string>(std::move(output)), how);
}

} // namespace tabulo

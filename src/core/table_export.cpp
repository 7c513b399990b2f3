/*
 * Turns a table into JSON, CSV, TSV or Markdown text. Each public entry point wraps its target in
 * a BufferedWriter, and writeFormat() picks the writer, which appends straight to the shared
 * buffer and offers it for flushing after each row. A sink that refuses a piece makes ok() false,
 * which ends the row loops early. The last partial block reaches the sink only through the closing
 * flush().
 */
#include "core/table_export.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tabulo {

namespace {

// Cells longer than this are written out piece by piece (or at least on their own).
constexpr std::size_t kPiece = 1 << 16;

// Output buffered in blocks that stay in the processor's cache: rows go to the sink as they
// are formatted, never the whole document at once. Without a sink the document collects in
// a string of the caller.
class BufferedWriter
{
public:
    // The writers keep a reference to this buffer across flushes, which holds because flushing
    // clears the string and never replaces it.
    explicit BufferedWriter(const TableSink &sink) : m_sink(&sink), m_buffer(m_own)
    {
        // The extra room lets a row cross the block limit without a reallocation, as long as it
        // overshoots by no more than 4096 bytes.
        m_own.reserve(kBlock + 4096);
    }
    explicit BufferedWriter(std::string &collect) : m_sink(nullptr), m_buffer(collect) {}
    std::string &buffer() { return m_buffer; }
    // False once the sink has refused a piece: the writers stop formatting.
    bool ok() const { return m_ok; }
    void maybeFlush()
    {
        if (m_sink && m_buffer.size() >= kBlock)
            flush();
    }
    // After a refusal the sink is not called again, but the buffer is still emptied so that it
    // cannot grow. An empty buffer is not sent.
    bool flush()
    {
        if (!m_sink)
            return true;
        if (m_ok && !m_buffer.empty() && !(*m_sink)(m_buffer))
            m_ok = false;
        m_buffer.clear();
        return m_ok;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    const TableSink *m_sink;
    std::string m_own;
    std::string &m_buffer;
    bool m_ok = true;
};

// Presents all rows and columns of a result in their own order. It holds a reference, so the
// ResultRows must outlive it.
class WholeResult : public TableCells
{
public:
    explicit WholeResult(const ResultRows &rows) : m_rows(rows) {}
    std::size_t rowCount() const override { return m_rows.size(); }
    std::size_t columnCount() const override { return m_rows.columnCount(); }
    std::string_view title(std::size_t column) const override { return m_rows.keys()[column]; }
    std::string_view cell(std::size_t row, std::size_t column) const override
    {
        return m_rows.cell(row, column);
    }
    void row(std::size_t row, std::string_view *out) const override { m_rows.rowCells(row, out); }

private:
    const ResultRows &m_rows;
};

// Only a field with a comma, a quotation mark or a line break is quoted, and inner quotation marks
// are doubled: say "hi" becomes "say ""hi""".
void appendCsvField(std::string &out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (const char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// A bar would end the cell and a line break would end the row, so the first is escaped and the
// second becomes <br>. A CR LF pair counts as one break.
void appendMarkdownField(std::string &out, std::string_view field)
{
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        switch (c) {
        case '|':
        case '\\':
            out.push_back('\\');
            out.push_back(c);
            break;
        case '\r':
            if (i + 1 < field.size() && field[i + 1] == '\n')
                ++i;
            out.append("<br>");
            break;
        case '\n':
            out.append("<br>");
            break;
        default:
            out.push_back(c);
        }
    }
}

// The backslash is escaped as well, so that a real tab (\t) stays distinct from a backslash
// followed by a t in the cell (\\t).
void appendTsvField(std::string &out, std::string_view field)
{
    for (const char c : field) {
        switch (c) {
        case '\\':
            out.append("\\\\");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.push_back(c);
        }
    }
}

// `lead` and `trail` frame each line (Markdown's outer pipes); `rule` follows the titles.
template <typename AppendField>
void writeDelimited(const TableCells &rows, BufferedWriter &w, std::string_view separator,
                    const char *lineEnd, AppendField appendField, std::string_view lead = {},
                    std::string_view trail = {}, std::string_view rule = {})
{
    // Without columns nothing is written, not even a line end; with columns but no rows the title
    // line still appears.
    const std::size_t columns = rows.columnCount();
    if (columns == 0)
        return;
    std::string &out = w.buffer();
    // One set of views serves the titles, the rule and every row in turn; line() formats whatever
    // it holds at that moment.
    std::vector<std::string_view> cells(columns);
    const auto line = [&] {
        out.append(lead);
        for (std::size_t c = 0; c < columns; ++c) {
            if (c)
                out.append(separator);
            appendField(out, cells[c]);
            // A very long cell goes out before the next one joins it.
            if (cells[c].size() > kPiece)
                w.maybeFlush();
        }
        out.append(trail);
        out.append(lineEnd);
    };
    for (std::size_t c = 0; c < columns; ++c)
        cells[c] = rows.title(c);
    line();
    if (!rule.empty()) {
        // The rule runs through line() like a row, so two columns give "| --- | --- |".
        std::fill(cells.begin(), cells.end(), rule);
        line();
    }
    const std::size_t total = rows.rowCount();
    for (std::size_t r = 0; r < total && w.ok(); ++r) {
        rows.row(r, cells.data());
        line();
        w.maybeFlush();
    }
}

void writeJson(const TableCells &rows, BufferedWriter &w)
{
    std::string &out = w.buffer();
    const std::size_t total = rows.rowCount();
    // An empty table is still a valid JSON document.
    if (total == 0 || rows.columnCount() == 0) {
        out.append("[]\n");
        return;
    }
    // Keys are the same for every row: escape them once.
    std::vector<std::string> keys;
    for (std::size_t c = 0; c < rows.columnCount(); ++c) {
        std::string quoted;
        appendJsonString(quoted, rows.title(c));
        quoted.push_back(':');
        keys.push_back(std::move(quoted));
    }
    std::vector<std::string_view> cells(keys.size());
    out.append("[\n");
    for (std::size_t r = 0; r < total && w.ok(); ++r) {
        rows.row(r, cells.data());
        out.push_back('{');
        for (std::size_t c = 0; c < keys.size(); ++c) {
            if (c)
                out.push_back(',');
            out.append(keys[c]);
            if (cells[c].size() <= kPiece) {
                appendJsonString(out, cells[c]);
                continue;
            }
            // A cell of a 50 MB line goes out in pieces (escaping is byte by byte), never
            // whole in the buffer.
            out.push_back('"');
            // A cell of 150,000 bytes goes out as 65,536, 65,536 and 18,928. A cut inside a UTF-8
            // character does no harm, since bytes from 0x80 up are copied unchanged and the pieces
            // join up again.
            for (std::string_view rest = cells[c]; !rest.empty() && w.ok();
                 rest.remove_prefix(std::min(rest.size(), kPiece))) {
                appendJsonEscaped(out, rest.substr(0, kPiece));
                w.maybeFlush();
            }
            out.push_back('"');
        }
        // JSON allows no comma after the last element.
        out.append(r + 1 < total ? "},\n" : "}\n");
        w.maybeFlush();
    }
    // After a refusal this is still appended, but the closing flush() drops it.
    out.append("]\n");
}

} // namespace

void appendJsonString(std::string &out, std::string_view text)
{
    out.push_back('"');
    appendJsonEscaped(out, text);
    out.push_back('"');
}

// Copies unescaped stretches whole: `run` marks where the current one starts. For a"b, the mark at
// index 1 sends out "a" and its escape, sets `run` to 2, and the final append adds "b".
void appendJsonEscaped(std::string &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Most text needs no escape: look at eight bytes at a time for a control character,
        // a quotation mark or a reverse solidus.
        while (i + 8 <= text.size()) {
            // memcpy reads the eight bytes without needing them aligned. Byte order does not
            // matter, because the test only asks whether any byte matches.
            std::uint64_t x;
            std::memcpy(&x, text.data() + i, 8);
            // Sets the top bit of a byte that is zero: 0x00 - 0x01 gives 0xFF, and ~0x00 keeps it.
            // XOR with a repeated character first turns that character into zero. A borrow can
            // mark a higher byte wrongly, but only when a lower one truly matched, so the yes or
            // no for the word stays right.
            const auto zeroByte = [](std::uint64_t v) { return (v - 0x0101010101010101ull) & ~v; };
            // The first term finds bytes below 0x20; `& ~x` drops those from 0x80 up, which need
            // no escape.
            const std::uint64_t special = ((x - 0x2020202020202020ull) & ~x) |
                                          zeroByte(x ^ 0x2222222222222222ull) |
                                          zeroByte(x ^ 0x5C5C5C5C5C5C5C5Cull);
            if ((special & 0x8080808080808080ull) != 0)
                break;
            i += 8;
        }
        if (i >= text.size())
            break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
}

namespace {

void writeFormat(const TableCells &table, TableFormat format, BufferedWriter &w)
{
    switch (format) {
    case TableFormat::Json:
        writeJson(table, w);
        break;
    case TableFormat::Csv:
        writeDelimited(table, w, ",", "\r\n", appendCsvField);
        break;
    case TableFormat::Tsv:
        writeDelimited(table, w, "\t", "\n", appendTsvField);
        break;
    case TableFormat::Markdown:
        writeDelimited(table, w, " | ", "\n", appendMarkdownField, "| ", " |", "---");
        break;
    }
}

} // namespace

bool writeTable(const ResultRows &rows, TableFormat format, std::FILE *out)
{
    // The temporary view lasts until the call returns, which is as long as it is needed.
    return writeTable(WholeResult(rows), format, out);
}

bool writeTable(const TableCells &table, TableFormat format, std::FILE *out)
{
    const TableSink sink = [out](std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
    };
    // fwrite may only have filled the stream's own buffer, so a failed write can first show up in
    // fflush. The file stays open for the caller.
    return writeTable(table, format, sink) && std::fflush(out) == 0;
}

bool writeTable(const TableCells &table, TableFormat format, const TableSink &sink)
{
    BufferedWriter w(sink);
    writeFormat(table, format, w);
    // Sends what is left below the block size; the writer has no destructor that would do it.
    return w.flush();
}

void appendTable(const TableCells &table, TableFormat format, std::string &out)
{
    // Without a sink the text lands directly in `out`, after whatever it already holds, so no
    // closing flush is needed.
    BufferedWriter w(out);
    writeFormat(table, format, w);
}

std::optional<TableFormat> tableFormatNamed(std::string_view name)
{
    for (const auto &named : kTableFormatNames) {
        if (named.name == name)
            return named.format;
    }
    return std::nullopt;
}

} // namespace tabulo

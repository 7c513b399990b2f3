#include "core/table_export.h"

#include "core/local_text.h"
#include "core/parser_factory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tabulo {

namespace {

// Output buffered in blocks that stay in the processor's cache: rows go to the sink as they
// are formatted, never the whole document at once. Without a sink the document collects in
// a string of the caller.
class BufferedWriter
{
public:
    explicit BufferedWriter(const TableSink &sink) : m_sink(&sink), m_buffer(m_own)
    {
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
    const std::size_t columns = rows.columnCount();
    if (columns == 0)
        return;
    std::string &out = w.buffer();
    std::vector<std::string_view> cells(columns);
    const auto line = [&] {
        out.append(lead);
        for (std::size_t c = 0; c < columns; ++c) {
            if (c)
                out.append(separator);
            appendField(out, cells[c]);
        }
        out.append(trail);
        out.append(lineEnd);
    };
    for (std::size_t c = 0; c < columns; ++c)
        cells[c] = rows.title(c);
    line();
    if (!rule.empty()) {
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
            appendJsonString(out, cells[c]);
        }
        out.append(r + 1 < total ? "},\n" : "}\n");
        w.maybeFlush();
    }
    out.append("]\n");
}

constexpr const char *kUsage =
    "Usage: tabulo-table [--format json|csv|tsv|markdown] COMMAND_LINE < OUTPUT\n"
    "\n"
    "Turns the output of a command into table rows, the way Tabulo shows it.\n"
    "\n"
    "COMMAND_LINE is the command that produced the output, as one argument (for example\n"
    "'ps aux'). Its first word chooses the parser: ls, ps, df, ip, free, docker, vmstat,\n"
    "netstat, ss, lscpu, dpkg and systemctl have their own; any other output is split into\n"
    "columns at runs of white space, with the first line as the header. The whole output is\n"
    "read from standard input.\n"
    "\n"
    "Options:\n"
    "  --format json   one JSON array, one object per row, members in column order (default)\n"
    "  --format csv    RFC 4180 CSV with a header record\n"
    "  --format tsv    tab-separated, header line first; \\\\, \\t, \\n and \\r escaped in cells\n"
    "  --format markdown  a Markdown pipe table\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the output cannot be parsed (the reason goes to\n"
    "standard error, starting with \"\xE2\x9C\x97 Error: \"), 2 on a usage error.\n";

int usageError(const std::string &why)
{
    std::fprintf(stderr, "tabulo-table: %s\n\n%s", why.c_str(), kUsage);
    return 2;
}

// All of standard input in one malloc'd buffer. Growing it with realloc lets the C library
// move large blocks by remapping pages instead of copying them, so peak memory stays close to
// the size of the input even when it arrives through a pipe.
class InputBytes
{
public:
    InputBytes() = default;
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;
    ~InputBytes() { std::free(m_data); }

    std::string_view view() const { return {m_data, m_size}; }

    bool readAll(int fd)
    {
        struct stat info;
        std::size_t want = 1 << 16;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            want = std::size_t(info.st_size) + 1; // +1: the end is seen without a second growth
        for (;;) {
            if (m_size == m_capacity && !grow(std::max(want, m_capacity * 2)))
                return false;
            const ssize_t n = ::read(fd, m_data + m_size, m_capacity - m_size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            m_size += std::size_t(n);
        }
    }

private:
    bool grow(std::size_t capacity)
    {
        char *bigger = static_cast<char *>(std::realloc(m_data, capacity));
        if (!bigger) {
            errno = ENOMEM;
            return false;
        }
        m_data = bigger;
        m_capacity = capacity;
        return true;
    }

    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace

void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Most text needs no escape: look at eight bytes at a time for a control character,
        // a quotation mark or a reverse solidus.
        while (i + 8 <= text.size()) {
            std::uint64_t x;
            std::memcpy(&x, text.data() + i, 8);
            const auto zeroByte = [](std::uint64_t v) { return (v - 0x0101010101010101ull) & ~v; };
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
    out.push_back('"');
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
    return writeTable(WholeResult(rows), format, out);
}

bool writeTable(const TableCells &table, TableFormat format, std::FILE *out)
{
    const TableSink sink = [out](std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
    };
    return writeTable(table, format, sink) && std::fflush(out) == 0;
}

bool writeTable(const TableCells &table, TableFormat format, const TableSink &sink)
{
    BufferedWriter w(sink);
    writeFormat(table, format, w);
    return w.flush();
}

void appendTable(const TableCells &table, TableFormat format, std::string &out)
{
    BufferedWriter w(out);
    writeFormat(table, format, w);
}

std::optional<TableFormat> tableFormatNamed(std::string_view name)
{
    if (name == "json")
        return TableFormat::Json;
    if (name == "csv")
        return TableFormat::Csv;
    if (name == "tsv")
        return TableFormat::Tsv;
    if (name == "markdown" || name == "md")
        return TableFormat::Markdown;
    return std::nullopt;
}

int runTableCli(int argc, char **argv)
{
    TableFormat format = TableFormat::Json;
    const char *command = nullptr;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view value;
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        if (!optionsDone && arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!optionsDone && (arg == "--format" || arg.starts_with("--format="))) {
            if (arg == "--format") {
                if (++i >= argc)
                    return usageError("--format needs a value: json, csv, tsv or markdown");
                value = argv[i];
            } else {
                value = arg.substr(9);
            }
            const auto named = tableFormatNamed(value);
            if (!named)
                return usageError("unknown format '" + std::string(value) +
                                  "': use json, csv, tsv or markdown");
            format = *named;
            continue;
        }
        if (!optionsDone && arg.size() > 1 && arg[0] == '-')
            return usageError("unknown option '" + std::string(arg) + "'");
        if (command)
            return usageError("give the command line as one argument, e.g. 'ls -l'");
        command = argv[i];
    }
    if (!command)
        return usageError("missing COMMAND_LINE");

    auto input = std::make_shared<InputBytes>();
    if (!input->readAll(STDIN_FILENO)) {
        std::fprintf(stderr, "\xE2\x9C\x97 Error: cannot read standard input: %s\n", std::strerror(errno));
        return 1;
    }
    try {
        // Valid UTF-8 is used where it lies; only other input costs a decoding pass.
        const std::string_view bytes = input->view();
        const ResultRows rows =
            LocalText::isValidUtf8(bytes)
                ? ParserFactory::parse(command, input, bytes)
                : ParserFactory::parse(command, LocalText::decodeToUtf8(std::string(bytes)));
        if (!writeTable(rows, format, stdout)) {
            std::fprintf(stderr, "\xE2\x9C\x97 Error: cannot write the table: %s\n", std::strerror(errno));
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "\xE2\x9C\x97 Error: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace tabulo

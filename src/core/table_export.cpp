#include "core/table_export.h"

#include "core/local_text.h"
#include "core/parser_factory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tabulo {

namespace {

// Output buffered in large blocks: rows are written as they are formatted, never the
// whole document at once.
class BufferedWriter
{
public:
    explicit BufferedWriter(std::FILE *out) : m_out(out) { m_buffer.reserve(kBlock + 4096); }
    std::string &buffer() { return m_buffer; }
    void maybeFlush()
    {
        if (m_buffer.size() >= kBlock)
            flush();
    }
    bool flush()
    {
        if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size())
            m_ok = false;
        m_buffer.clear();
        return m_ok;
    }
    bool finish() { return flush() && std::fflush(m_out) == 0 && m_ok; }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    std::FILE *m_out;
    std::string m_buffer;
    bool m_ok = true;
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

template <typename AppendField>
void writeDelimited(const ResultRows &rows, BufferedWriter &w, char separator, const char *lineEnd,
                    AppendField appendField)
{
    if (rows.empty())
        return;
    std::string &out = w.buffer();
    const auto &keys = rows.keys();
    for (std::size_t c = 0; c < keys.size(); ++c) {
        if (c)
            out.push_back(separator);
        appendField(out, keys[c]);
    }
    out.append(lineEnd);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < keys.size(); ++c) {
            if (c)
                out.push_back(separator);
            appendField(out, rows.cell(r, c));
        }
        out.append(lineEnd);
        w.maybeFlush();
    }
}

void writeJson(const ResultRows &rows, BufferedWriter &w)
{
    std::string &out = w.buffer();
    if (rows.empty()) {
        out.append("[]\n");
        return;
    }
    // Keys are the same for every row: escape them once.
    std::vector<std::string> keys;
    for (const auto &key : rows.keys()) {
        std::string quoted;
        appendJsonString(quoted, key);
        quoted.push_back(':');
        keys.push_back(std::move(quoted));
    }
    out.append("[\n");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out.push_back('{');
        for (std::size_t c = 0; c < keys.size(); ++c) {
            if (c)
                out.push_back(',');
            out.append(keys[c]);
            appendJsonString(out, rows.cell(r, c));
        }
        out.append(r + 1 < rows.size() ? "},\n" : "}\n");
        w.maybeFlush();
    }
    out.append("]\n");
}

constexpr const char *kUsage =
    "Usage: tabulo-table [--format json|csv|tsv] COMMAND_LINE < OUTPUT\n"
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

bool writeTable(const ResultRows &rows, TableFormat format, std::FILE *out)
{
    BufferedWriter w(out);
    switch (format) {
    case TableFormat::Json:
        writeJson(rows, w);
        break;
    case TableFormat::Csv:
        writeDelimited(rows, w, ',', "\r\n", appendCsvField);
        break;
    case TableFormat::Tsv:
        writeDelimited(rows, w, '\t', "\n", appendTsvField);
        break;
    }
    return w.finish();
}

std::optional<TableFormat> tableFormatNamed(std::string_view name)
{
    if (name == "json")
        return TableFormat::Json;
    if (name == "csv")
        return TableFormat::Csv;
    if (name == "tsv")
        return TableFormat::Tsv;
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
                    return usageError("--format needs a value: json, csv or tsv");
                value = argv[i];
            } else {
                value = arg.substr(9);
            }
            const auto named = tableFormatNamed(value);
            if (!named)
                return usageError("unknown format '" + std::string(value) + "': use json, csv or tsv");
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

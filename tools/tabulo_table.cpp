// tabulo-table: the parsers behind the grid, for scripts and pipelines. Links the core alone
// (no Qt): scripts start it once per output, so it must start about as fast as /bin/true.
#include "core/command_arguments.h"
#include "core/local_text.h"
#include "core/parser/text_rules.h"
#include "core/parser_factory.h"
#include "core/table_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tabulo;

// Printed on standard output for --help and on standard error after a usage error. The format and
// reading names listed here are repeated in the messages that main builds, so a new name has to be
// added in each place.
constexpr const char *kUsage =
    "Usage: tabulo-table [--read auto|columns|json|csv|kv|lines] [--format json|csv|tsv|markdown|md]\n"
    "                    COMMAND_LINE < OUTPUT\n"
    "\n"
    "Turns the output of a command into table rows, the way Tabulo shows it.\n"
    "\n"
    "COMMAND_LINE is the command that produced the output, as one argument (for example\n"
    "'ps aux'). Its first word chooses the parser: ls, ps, df, ip, free, docker, vmstat,\n"
    "netstat, ss, lscpu, dpkg and systemctl have their own; any other output is split into\n"
    "columns at runs of white space, with the first line as the header. JSON (an array of\n"
    "objects, an object holding one, or one object a line) is read as JSON whatever the\n"
    "command. The whole output is read from standard input.\n"
    "\n"
    "Options:\n"
    "  --read auto     read the output by its shape and command word, as above (default)\n"
    "  --read columns  with the command's parser, or as columns: no JSON or delimited guess\n"
    "  --read json     as JSON; an output that is not fails\n"
    "  --read csv      as delimited records (, ; | or tab), quoted or not; others fail\n"
    "  --read kv       one Name/Value row a line (KEY=value, key: value), comments left out\n"
    "  --read lines    one row a line, column \"Line\"\n"
    "  --format json   one JSON array, one object per row, members in column order (default)\n"
    "  --format csv    RFC 4180 CSV with a header record\n"
    "  --format tsv    tab-separated, header line first; \\\\, \\t, \\n and \\r escaped in cells\n"
    "  --format markdown  a Markdown pipe table (--format md says the same)\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the output cannot be parsed (the reason goes to\n"
    "standard error, starting with \"\xE2\x9C\x97 Error: \"), 2 on a usage error.\n";

// The flag says whether the option takes a value: --format and --read do, --help stands alone.
constexpr tabulo::ArgumentOption kOptions[] = {{"format", true}, {"read", true}, {"help", false}};

// Returns the exit status instead of exiting, so main can report and leave in one return
// statement.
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
    // The destructor frees m_data, so a copy would free the same block twice.
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;
    ~InputBytes() { std::free(m_data); }

    // Points into the buffer and is not NUL-terminated. A later growth may move the block, so take
    // the view only once readAll has finished.
    std::string_view view() const { return {m_data, m_size}; }

    // Reads until end of file. On false, errno holds the reason, whether read or the allocation
    // failed, and main prints it.
    bool readAll(int fd)
    {
        struct stat info;
        std::size_t want = 1 << 16;
        // The size is only a first guess; the loop still reads to the end if the file is longer. A
        // pipe has no size to go by and starts at 65536 bytes, then doubles to 131072, 262144 and
        // so on.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            want = std::size_t(info.st_size) + 1; // +1: the end is seen without a second growth
        for (;;) {
            // Growing only when full also keeps the count passed to read above zero, so a result
            // of 0 below can only mean the end of input.
            if (m_size == m_capacity && !grow(std::max(want, m_capacity * 2)))
                return false;
            const ssize_t n = ::read(fd, m_data + m_size, m_capacity - m_size);
            // A signal that interrupts the read is not a failure: nothing was consumed, so the
            // same read is tried again.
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
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated, and m_data must still own it for the destructor.
        char *bigger = static_cast<char *>(std::realloc(m_data, capacity));
        if (!bigger) {
            // Standard C does not require realloc to set errno, and main reports this failure
            // through strerror.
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

// Options and the command line are checked before standard input is touched, so a usage error
// returns 2 without waiting for a pipe to finish. Reading, parsing and writing failures return 1.
int main(int argc, char **argv)
{
    const ParsedArguments arguments = parseArguments(argc, argv, kOptions);
    // The two comparisons match the parser's message word for word to append the accepted values.
    // If that wording changes, the error is still reported, but without the list.
    if (!arguments.error.empty())
        return usageError(arguments.error == "--format needs a value"
                              ? arguments.error + ": json, csv, tsv or markdown"
                          : arguments.error == "--read needs a value"
                              ? arguments.error + ": auto, columns, json, csv, kv or lines"
                              : arguments.error);
    // Checked after parse errors but before the option values, so --help with an unknown format
    // name still prints the help and returns 0.
    if (arguments.has("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    TableFormat format = TableFormat::Json;
    if (arguments.has("format")) {
        const std::string value = arguments.value("format");
        const auto named = tableFormatNamed(value);
        if (!named)
            return usageError("unknown format '" + value + "': use json, csv, tsv or markdown");
        format = *named;
    }
    ReadAs how = ReadAs::Automatic;
    if (arguments.has("read")) {
        const std::string value = arguments.value("read");
        const auto named = readAsNamed(value);
        if (!named)
            return usageError("unknown reading '" + value + "': use auto, columns, json, csv, kv or lines");
        how = *named;
    }
    // An unquoted ps aux arrives as two arguments and is refused here rather than having its
    // second word dropped.
    if (arguments.positional.size() > 1)
        return usageError("give the command line as one argument, e.g. 'ls -l'");
    if (arguments.positional.empty())
        return usageError("missing COMMAND_LINE");
    const std::string &command = arguments.positional.front();

    // Shared so that the parser can be handed the owner together with the view into its buffer.
    // Being declared before the rows, it also outlives them in this function.
    auto input = std::make_shared<InputBytes>();
    if (!input->readAll(STDIN_FILENO)) {
        std::fprintf(stderr, "\xE2\x9C\x97 Error: cannot read standard input: %s\n", std::strerror(errno));
        return 1;
    }
    // Parsing reports failure by throwing, and the handler below turns that into a message and
    // status 1.
    try {
        // Valid UTF-8 is used where it lies; only other input costs a decoding pass.
        const std::string_view bytes = input->view();
        const ResultRows rows =
            LocalText::isValidUtf8(bytes)
                ? ParserFactory::parse(command, input, bytes, how)
                : ParserFactory::parse(command, LocalText::decodeToUtf8(std::string(bytes)), how);
        if (!writeTable(rows, format, stdout)) {
            std::fprintf(stderr, "\xE2\x9C\x97 Error: cannot write the table: %s\n", std::strerror(errno));
            return 1;
        }
        // Goes to standard error so that standard output holds nothing but the table. It is a
        // notice, not a failure: the status stays 0.
        if (rows.columnsJoined())
            std::fprintf(stderr,
                         "tabulo-table: lines wider than %zu columns: the rest is in the last column\n",
                         text::kMaxPieces);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "\xE2\x9C\x97 Error: %s\n", e.what());
        return 1;
    }
    return 0;
}

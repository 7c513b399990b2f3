// libFuzzer entry over ParserFactory::parse.
//
// The first line of an input is the command line (so the command word, its letter case
// and its Unicode lower-casing are fuzzed too); the rest is the command's output, made
// valid UTF-8 first as every caller of parse does. Parsers may raise only the documented
// errors: IndexRangeError (an std::out_of_range) from the ps fold and the std::length_error
// for outputs too large to index. Anything else escaping (a stray std::out_of_range from a
// bad substr included), a sanitizer report, or a result that breaks the row invariants
// below is a finding.

#include "core/local_text.h"
#include "core/parser/parser_registry.h"
#include "core/parser/text_rules.h"
#include "core/parser_factory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char *what, std::string_view detail)
{
    std::fprintf(stderr, "fuzz_parse: %s: '%.*s'\n", what, int(detail.size() > 200 ? 200 : detail.size()),
                 detail.data());
    std::abort();
}

// Every result of a valid UTF-8 output: distinct keys, and keys and cells that are valid
// UTF-8 (a cell cut inside a multi-byte character would not be).
void checkRows(const tabulo::ResultRows &rows)
{
    if (rows.empty())
        return;
    const auto &keys = rows.keys();
    std::set<std::string_view> seen;
    for (const auto &key : keys) {
        if (!seen.insert(key).second)
            fail("duplicate key", key);
        if (!tabulo::LocalText::isValidUtf8(key))
            fail("key is not valid UTF-8", key);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const tabulo::ResultRow row = rows[r];
        if (row.size() != keys.size())
            fail("row size differs from the key count", "");
        for (std::size_t c = 0; c < keys.size(); ++c) {
            const std::string_view cell = rows.cell(r, c);
            if (cell != row.value(c))
                fail("row and table disagree on a cell", cell);
            if (!tabulo::LocalText::isValidUtf8(cell))
                fail("cell is not valid UTF-8", cell);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view command = input.substr(0, newline);
    std::string output =
        newline == std::string_view::npos ? std::string() : std::string(input.substr(newline + 1));
    output = tabulo::LocalText::decodeToUtf8(std::move(output));
    try {
        checkRows(tabulo::ParserFactory::parse(command, std::move(output)));
    } catch (const tabulo::text::IndexRangeError &e) {
        // A line too short to fold: only the process-list parser folds without checking.
        if (tabulo::ParserRegistry::commandTypeOf(tabulo::ParserFactory::commandWord(command)) !=
            tabulo::CommandType::ps)
            fail("IndexRangeError from a parser other than ps", e.what());
    } catch (const std::length_error &e) {
        // The one documented length error: output too large to be indexed as a table.
        if (!std::string_view(e.what()).starts_with("LengthError"))
            fail("unexpected std::length_error", e.what());
    }
    return 0;
}

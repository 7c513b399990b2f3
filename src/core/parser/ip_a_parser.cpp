#include "core/parser/ip_a_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

namespace {

enum class Form
{
    Full,
    BriefAddresses,
    BriefLink
};

bool isOperState(std::string_view word)
{
    for (const std::string_view state :
         {"UP", "DOWN", "UNKNOWN", "LOWERLAYERDOWN", "DORMANT", "NOTPRESENT", "TESTING"})
        if (word == state)
            return true;
    return false;
}

// The brief form has no "N: name:" lines and each line's second word is the state; with link
// it has the flags in angle brackets as its fourth.
Form formOf(std::string_view output)
{
    std::vector<std::string_view> tokens;
    text::Lines lines(output);
    bool any = false, flags = true;
    for (std::string_view line; lines.next(line);) {
        if (text::isBlank(line))
            continue;
        if (text::startsWithDigitsThen(line, ":"))
            return Form::Full;
        text::tokenize(text::trim(line), tokens);
        if (tokens.size() < 2 || !isOperState(tokens[1]))
            return Form::Full;
        flags = flags && tokens.size() >= 4 && tokens[3].starts_with('<');
        any = true;
    }
    return !any ? Form::Full : flags ? Form::BriefLink : Form::BriefAddresses;
}

} // namespace

Headers IpAParser::getHeaders(std::string_view output) const
{
    switch (formOf(output)) {
    case Form::BriefAddresses:
        return {"Interface", "State", "Addresses"};
    case Form::BriefLink:
        return {"Interface", "State", "MAC", "Flags"};
    case Form::Full:
        break;
    }
    return {"Interface", "IP Address", "State", "MAC", "Kind"};
}

namespace {

enum Cell
{
    kInterface,
    kAddress,
    kState,
    kMac,
    kKind,
    kCells
};

// The word after `key` among the tokens, or empty.
std::string_view after(const std::vector<std::string_view> &tokens, std::string_view key,
                       std::size_t from = 0)
{
    for (std::size_t i = from; i + 1 < tokens.size(); ++i)
        if (tokens[i] == key)
            return tokens[i + 1];
    return {};
}

} // namespace

void IpAParser::parse(std::string_view output, CellSink &sink) const
{
    if (const Form form = formOf(output); form != Form::Full) {
        // A row an interface: the addresses (or the link address and flags) as they stand.
        const std::size_t width = form == Form::BriefLink ? 4 : 3;
        std::vector<std::string_view> tokens;
        text::Lines lines(output);
        for (std::string_view line; lines.next(line);) {
            const std::string_view trimmed = text::trim(line);
            if (trimmed.empty())
                continue;
            text::tokenize(trimmed, tokens);
            text::foldRest(tokens, width - 1, trimmed);
            text::normalize(tokens, width);
            sink.addCells(tokens);
        }
        return;
    }
    std::string_view cells[kCells];
    // An interface is listed even when it has no address (a DOWN one usually has none).
    bool listed = true;
    const auto flush = [&] {
        if (!listed) {
            cells[kAddress] = cells[kKind] = {};
            sink.addCells(cells);
        }
        listed = true;
    };
    std::vector<std::string_view> tokens;
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        std::size_t afterColon = 0;
        if (text::startsWithDigitsThen(line, ":", &afterColon)) {
            // "N: name: <FLAGS> mtu … state UP …", also "N:name:"; `ip -o` puts the address on
            // the same line ("N: lo    inet 127.0.0.1/8 …").
            flush();
            text::tokenize(text::trim(line.substr(afterColon)), tokens);
            if (tokens.empty() || tokens[0].empty())
                continue;
            std::string_view name = tokens[0];
            if (name.ends_with(':'))
                name.remove_suffix(1);
            const std::size_t colon = name.find(':');
            cells[kInterface] = colon == std::string_view::npos ? name : name.substr(0, colon);
            cells[kState] = after(tokens, "state");
            cells[kMac] = {};
            listed = false;
            for (std::size_t i = 1; i + 1 < tokens.size(); ++i)
                if (tokens[i] == "inet" || tokens[i] == "inet6") {
                    cells[kKind] = tokens[i];
                    cells[kAddress] = tokens[i + 1];
                    sink.addCells(cells);
                    listed = true;
                    break;
                }
            continue;
        }
        const std::string_view trimmed = text::trim(line);
        text::tokenize(trimmed, tokens);
        if (tokens.size() < 2)
            continue;
        if (tokens[0].starts_with("link/")) {
            cells[kMac] = tokens[1];
            continue;
        }
        if (tokens[0] != "inet" && tokens[0] != "inet6")
            continue;
        cells[kKind] = tokens[0];
        cells[kAddress] = tokens[1];
        sink.addCells(cells);
        listed = true;
    }
    flush();
}

} // namespace tabulo

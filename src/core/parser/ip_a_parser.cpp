#include "core/parser/ip_a_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers IpAParser::getHeaders(std::string_view) const
{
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

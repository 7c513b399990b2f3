#include "core/parser/ip_a_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers IpAParser::getHeaders(std::string_view) const
{
    return {"Interface", "IP Address"};
}

void IpAParser::parse(std::string_view output, CellSink &sink) const
{
    std::string_view cells[2];
    std::string_view &interface = cells[0];
    text::Lines lines(output);
    for (std::string_view line; lines.next(line);) {
        std::size_t afterColon = 0;
        if (text::startsWithDigitsThen(line, ":", &afterColon)) {
            // "N: name:" names the interface, and so does "N:name:" as some builds print it;
            // other interface lines keep the current name.
            const std::size_t nameStart =
                afterColon < line.size() && line[afterColon] == ' ' ? afterColon + 1 : afterColon;
            const std::size_t nameEnd = line.find(':', nameStart);
            if (nameEnd != std::string_view::npos && nameEnd > nameStart)
                interface = line.substr(nameStart, nameEnd - nameStart);
            continue;
        }
        const std::string_view trimmed = text::trim(line);
        if (!trimmed.starts_with("inet "))
            continue;
        const std::string_view afterInet = trimmed.substr(5);
        cells[1] = afterInet.substr(0, afterInet.find(' '));
        sink.addCells(cells);
    }
}

} // namespace tabulo

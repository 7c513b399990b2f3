#pragma once

#include "core/parser/command_parser.h"

#include <span>

namespace tabulo {

// Socket lists, and netstat's other tables (routes, interfaces). Column-aligned output
// whose titles may hold blanks, so the titles are grouped by where the values stand.
// netstat prints a banner line before each table ("Active Internet connections …",
// "Kernel IP routing table"); banners are skipped, and a later table starts its own titles:
// its columns join the header list where they are new, and its rows fill only its own.
class SocketListParser : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;

protected:
    // Titles after which the tool glues the next title when a column is exactly full.
    explicit SocketListParser(std::span<const std::string_view> gluedAfter = {}) : m_gluedAfter(gluedAfter) {}

private:
    std::span<const std::string_view> m_gluedAfter;
};

class NetstatParser final : public SocketListParser
{
};

} // namespace tabulo

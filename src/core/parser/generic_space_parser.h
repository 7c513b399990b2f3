#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Every non-empty line after the first as its tokens; lines trimmed first or not. Shared by
// the parsers that lay out their data this way.
void tokenizeLinesAfterFirst(std::string_view output, bool trimLines, CellSink &sink);

// Every command word without a parser of its own: the shape of the output decides (see
// table_layout.h); a plain output is split at runs of whitespace with the first line as
// titles, indentation giving an empty first title or cell.
class GenericSpaceParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    std::string_view identityTitle() const override { return "PID"; }
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

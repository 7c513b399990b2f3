#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Every command word without a parser of its own: columns at runs of whitespace,
// headers from the first line. Indentation gives an empty first header or cell, which keeps
// indented headers and data in step. What stands past the last title is the last column.
// Every non-empty line after the first as its tokens; lines trimmed first or not. Shared by
// the parsers that lay out their data this way.
void tokenizeLinesAfterFirst(std::string_view output, bool trimLines, CellSink &sink);

class GenericSpaceParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

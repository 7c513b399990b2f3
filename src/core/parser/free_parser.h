#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Memory usage: the indented header line gives an empty first header over the row labels.
class FreeParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Package listings: the table starts at the first installed or removed package line;
// the description takes the rest of the line.
class DpkgParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

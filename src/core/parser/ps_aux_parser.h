#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Process lists: the last column (the command) takes the rest of the line. A line too short
// to reach the command column fails the whole parse with an IndexRangeError.
class PsAuxParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    std::string_view identityTitle() const override { return "PID"; }
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

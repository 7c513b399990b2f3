#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Unit listings: the table ends where the legend or the unit count begins; the description
// takes the rest of the line.
class SystemctlParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;

private:
    static std::string_view _sanitize(std::string_view output);
};

} // namespace tabulo

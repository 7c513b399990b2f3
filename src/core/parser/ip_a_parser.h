#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Interface listings, reduced to their IPv4 addresses with the interface they belong to.
class IpAParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Interface listings: one row per address (IPv4 and IPv6, with its kind) and one for each
// interface without any, each with the state and link address of its interface. The brief
// form (`ip -br a`, `ip -br link`: a line an interface, its state second) gives a row an
// interface: its addresses in one cell, or its link address and flags.
class IpAParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    std::string_view identityTitle() const override { return "Interface"; }
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

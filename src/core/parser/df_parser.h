#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// File-system usage: "Mounted on" is one header, and a mount point with blanks stays whole.
class DfParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    std::string_view identityTitle() const override { return "Filesystem"; }
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

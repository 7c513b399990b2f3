#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// System statistics: a banner line, then the header line, then data.
class VmstatParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

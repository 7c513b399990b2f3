#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// "Field: value" lines; values keep their own colons.
class LscpuParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

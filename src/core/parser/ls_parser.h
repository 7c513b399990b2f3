#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Long directory listings; the name keeps its inner blanks and any link target.
class LsParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

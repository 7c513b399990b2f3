#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// System statistics: a banner line of groups, then the header line, then data. Where the
// header line leaves a column untitled (the disk names of -d) the two title lines join; the
// counters of -s, one "value name" per line, are a Name/Value list.
class VmstatParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

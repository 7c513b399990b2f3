#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Socket lists. netstat and ss share one layout rule: headers from the first line of the
// trimmed output, every later line padded to the header count.
class SocketListParser : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    void parse(std::string_view output, CellSink &sink) const override;
};

class NetstatParser final : public SocketListParser
{
};

} // namespace tabulo

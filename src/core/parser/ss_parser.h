#pragma once

#include "core/parser/netstat_parser.h"

namespace tabulo {

class SsParser final : public SocketListParser
{
public:
    // ss sizes its address columns to the widest value and then prints "Peer Address:Port"
    // and "Process" without a blank between them when that column is exactly full.
    SsParser() : SocketListParser(kGlued) {}

private:
    static constexpr std::string_view kGlued[] = {"Address:Port"};
};

} // namespace tabulo

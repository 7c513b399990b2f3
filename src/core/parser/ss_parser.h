#pragma once

#include "core/parser/netstat_parser.h"

namespace tabulo {

class SsParser final : public SocketListParser
{
};

} // namespace tabulo

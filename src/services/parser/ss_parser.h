/*
 * Gives SocketListParser a final type that adds nothing of its own.
 */
#pragma once

#include "services/parser/netstat_parser.h"

namespace tabulo {

class SsParser final : public SocketListParser
{
};

} // namespace tabulo

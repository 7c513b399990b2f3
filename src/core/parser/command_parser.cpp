/*
 * Spells a command type as its command word and builds the prefixed text form on top of it.
 */
#include "core/parser/command_parser.h"

namespace tabulo {

std::string_view commandTypeName(CommandType type)
{
    switch (type) {
    case CommandType::ls:
        return "ls";
    case CommandType::ps:
        return "ps";
    case CommandType::df:
        return "df";
    case CommandType::ip:
        return "ip";
    case CommandType::free:
        return "free";
    case CommandType::docker:
        return "docker";
    case CommandType::vmstat:
        return "vmstat";
    case CommandType::netstat:
        return "netstat";
    case CommandType::ss:
        return "ss";
    case CommandType::lscpu:
        return "lscpu";
    case CommandType::dpkg:
        return "dpkg";
    case CommandType::systemctl:
        return "systemctl";
    }
    // Reached only by a value that matches no enumerator; toString() then yields just the prefix
    // "CommandType.", with nothing after the dot.
    return {};
}

std::string toString(CommandType type)
{
    return "CommandType." + std::string(commandTypeName(type));
}

} // namespace tabulo

#pragma once

#include "core/parser/command_parser.h"

#include <memory>
#include <optional>

namespace tabulo {

class ParserRegistry
{
public:
    // The parser for a command word. Recognised words (any letter case, whole word only)
    // share one instance each; every other word gets a new GenericSpaceParser.
    static std::shared_ptr<const CommandParser> fromCommandName(std::string_view word);

    // The recognised command type of a word, if any.
    static std::optional<CommandType> commandTypeOf(std::string_view word);

private:
    static const std::shared_ptr<const CommandParser> &_parser(CommandType type);
};

} // namespace tabulo

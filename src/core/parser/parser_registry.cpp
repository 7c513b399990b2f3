#include "core/parser/parser_registry.h"

#include "core/parser/df_parser.h"
#include "core/parser/docker_parser.h"
#include "core/parser/dpkg_parser.h"
#include "core/parser/free_parser.h"
#include "core/parser/generic_space_parser.h"
#include "core/parser/ip_a_parser.h"
#include "core/parser/ls_parser.h"
#include "core/parser/lscpu_parse.h"
#include "core/parser/netstat_parser.h"
#include "core/parser/ps_aux_parser.h"
#include "core/parser/ss_parser.h"
#include "core/parser/systemctl_parser.h"
#include "core/parser/text_rules.h"
#include "core/parser/vmstat_parser.h"

#include <array>

namespace tabulo {

namespace {
constexpr std::size_t kTypeCount = std::size(kCommandTypes);

// One shared instance per recognised command, indexed by CommandType.
using ParserTable = std::array<std::shared_ptr<const CommandParser>, kTypeCount>;

ParserTable makeParsers()
{
    ParserTable t;
    t[std::size_t(CommandType::ls)] = std::make_shared<LsParser>();
    t[std::size_t(CommandType::ps)] = std::make_shared<PsAuxParser>();
    t[std::size_t(CommandType::df)] = std::make_shared<DfParser>();
    t[std::size_t(CommandType::ip)] = std::make_shared<IpAParser>();
    t[std::size_t(CommandType::free)] = std::make_shared<FreeParser>();
    t[std::size_t(CommandType::docker)] = std::make_shared<DockerParser>();
    t[std::size_t(CommandType::vmstat)] = std::make_shared<VmstatParser>();
    t[std::size_t(CommandType::netstat)] = std::make_shared<NetstatParser>();
    t[std::size_t(CommandType::ss)] = std::make_shared<SsParser>();
    t[std::size_t(CommandType::lscpu)] = std::make_shared<LscpuParser>();
    t[std::size_t(CommandType::dpkg)] = std::make_shared<DpkgParser>();
    t[std::size_t(CommandType::systemctl)] = std::make_shared<SystemctlParser>();
    return t;
}

// The word lower-cased as far as it can still name a command. Of all non-ASCII characters
// only the Kelvin sign lower-cases to ASCII ("k"), so a Unicode-aware comparison matches
// "doc\u212Aer" with "docker"; every other non-ASCII letter stays non-ASCII and matches nothing.
std::string lowerCased(std::string_view word)
{
    static constexpr std::string_view kelvin = "\xE2\x84\xAA";
    std::string lower;
    lower.reserve(word.size());
    for (std::size_t i = 0; i < word.size();) {
        if (word.substr(i, kelvin.size()) == kelvin) {
            lower.push_back('k');
            i += kelvin.size();
        } else {
            const char c = word[i++];
            lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return lower;
}
} // namespace

const std::shared_ptr<const CommandParser> &ParserRegistry::_parser(CommandType type)
{
    // Built by the first lookup that needs it, then kept for the life of the program.
    static const ParserTable _parsers = makeParsers();
    return _parsers[std::size_t(type)];
}

std::optional<CommandType> ParserRegistry::commandTypeOf(std::string_view word)
{
    const std::string lower = lowerCased(word);
    for (const CommandType type : kCommandTypes)
        if (commandTypeName(type) == lower)
            return type;
    return std::nullopt;
}

std::shared_ptr<const CommandParser> ParserRegistry::fromCommandName(std::string_view word)
{
    if (const auto type = commandTypeOf(word))
        return _parser(*type);
    return std::make_shared<GenericSpaceParser>();
}

} // namespace tabulo

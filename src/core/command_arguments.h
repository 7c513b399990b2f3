#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulo {

// The arguments of a command-line tool that must not link Qt (tabulo-table starts about as
// fast as /bin/true): long options only, "--name", "--name VALUE" or "--name=VALUE", in any
// order with the other arguments; "--" ends the options.
struct ArgumentOption
{
    std::string_view name; // without the dashes: "format"
    bool takesValue = false;
};

struct ParsedArguments
{
    // The options given, in order, by name; an option without a value has an empty one.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;
    // Why the arguments cannot be used ("unknown option '-x'", "--format needs a value"),
    // empty when they can.
    std::string error;

    bool has(std::string_view name) const;
    // The last value given for `name`, empty when none was.
    std::string value(std::string_view name) const;
};

ParsedArguments parseArguments(int argc, const char *const *argv, std::span<const ArgumentOption> known);

} // namespace tabulo

/*
 * Splits a command line into options and positional arguments, checked against a list of known
 * options. Parsing stops at the first mistake and returns its message together with what was read
 * so far. The lookups then search the parsed options by name.
 */
#include "core/command_arguments.h"

namespace tabulo {

bool ParsedArguments::has(std::string_view name) const
{
    for (const auto &option : options) {
        if (option.first == name)
            return true;
    }
    return false;
}

std::string ParsedArguments::value(std::string_view name) const
{
    // The last occurrence wins. A missing option and one without a value both give an empty
    // string; has() tells them apart.
    std::string found;
    for (const auto &option : options) {
        if (option.first == name)
            found = option.second;
    }
    return found;
}

ParsedArguments parseArguments(int argc, const char *const *argv, std::span<const ArgumentOption> known)
{
    ParsedArguments parsed;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is too short to be an option and counts as positional, as does everything
        // after "--".
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        // A single-dash argument such as "-x" leaves the name empty, matches nothing and is
        // reported as unknown.
        const std::string_view body = arg.starts_with("--") ? arg.substr(2) : std::string_view();
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const ArgumentOption *option = nullptr;
        for (const auto &candidate : known) {
            if (!name.empty() && candidate.name == name)
                option = &candidate;
        }
        if (option == nullptr) {
            parsed.error = "unknown option '" + std::string(arg) + "'";
            return parsed;
        }
        if (!option->takesValue) {
            if (equals != std::string_view::npos) {
                parsed.error = "--" + std::string(name) + " takes no value";
                return parsed;
            }
            parsed.options.emplace_back(name, std::string());
            continue;
        }
        if (equals != std::string_view::npos) {
            // Only the first equals sign splits, so "--a=b=c" gives a the value "b=c", and "--a="
            // gives it an empty one.
            parsed.options.emplace_back(name, body.substr(equals + 1));
        } else if (i + 1 < argc) {
            // The next argument is taken as the value whatever it looks like, even "--", and the
            // increment keeps the loop from reading it again.
            parsed.options.emplace_back(name, argv[++i]);
        } else {
            parsed.error = "--" + std::string(name) + " needs a value";
            return parsed;
        }
    }
    return parsed;
}

} // namespace tabulo

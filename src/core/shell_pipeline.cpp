/*
 * Walks the command line once, tracking quotes and escapes, and remembers where the text after the
 * latest real pipe begins. The result is a view into the caller's text, so it lives no longer than
 * that.
 */
#include "core/shell_pipeline.h"

namespace tabulo {

std::string_view lastPipelineStage(std::string_view commandLine)
{
    std::size_t stageStart = 0;
    char quote = 0;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (quote != 0) {
            // A backslash escapes the next character only inside double quotes.
            if (quote == '"' && c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\\') {
            // An escaped quote opens nothing and an escaped bar splits nothing.
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '|') {
            // Looking both ways makes each bar of "||" fail the test.
            const bool orOperator = (i + 1 < commandLine.size() && commandLine[i + 1] == '|') ||
                                    (i > 0 && commandLine[i - 1] == '|');
            if (orOperator)
                continue;
            stageStart = i + 1;
            if (i + 1 < commandLine.size() && commandLine[i + 1] == '&')
                stageStart = i + 2; // "|&" pipes the error stream too
        }
    }
    // A line ending in "|" gives an empty stage.
    std::string_view stage = commandLine.substr(stageStart);
    while (!stage.empty() && (stage.front() == ' ' || stage.front() == '\t'))
        stage.remove_prefix(1);
    return stage;
}

} // namespace tabulo

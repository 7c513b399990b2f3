#include "core/parser/free_parser.h"
#include "core/parser/generic_space_parser.h"
#include "core/parser/text_rules.h"

namespace tabulo {

Headers FreeParser::getHeaders(std::string_view output) const
{
    return text::firstLineTokens(output);
}

void FreeParser::parse(std::string_view output, CellSink &sink) const
{
    // The row labels stand at the line start; trimming keeps them in the first column.
    tokenizeLinesAfterFirst(output, true, sink);
}

} // namespace tabulo

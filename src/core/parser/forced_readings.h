#pragma once

// Readings the user chooses when the guess is wrong: every line a row, or every line a name
// and its value. Neither looks at the command word or the output's shape.

#include "core/parser/command_parser.h"

#include <string_view>

namespace tabulo::forced {

// "Line": one row a line, as it stands (blank lines too, but not the end's).
Headers linesHeaders();
void emitLines(std::string_view output, CellSink &sink);

// "Name", "Value": `KEY=value`, `key = value` or `key: value` a line, surrounding quotes of a
// value removed and the rest of the line kept whole (a value with `=`, `:` or blanks). Comment
// lines (`#`, `;`) and blank lines are left out; a line of neither form is a name alone.
Headers keyValueHeaders();
void emitKeyValues(std::string_view output, CellSink &sink);

} // namespace tabulo::forced

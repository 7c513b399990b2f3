#pragma once

#include <string_view>

namespace tabulo {

// A command line that a shell runs (over SSH the server's shell runs it whole) prints what
// the last stage of its pipeline prints: "ps aux | grep ssh" gives grep's lines, which the
// ps parser would misread. This is the text from which the parser is to be chosen: the last
// stage after a "|" that stands outside quotes and is not part of "||" or "|&", with leading
// blanks dropped; the whole line when it has no pipe.
std::string_view lastPipelineStage(std::string_view commandLine);

} // namespace tabulo

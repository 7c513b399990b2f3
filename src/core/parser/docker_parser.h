#pragma once

#include "core/parser/command_parser.h"

namespace tabulo {

// Container lists: columns are separated by two or more blanks, so values with single
// blanks ("Up 2 hours") stay whole.
class DockerParser final : public CommandParser
{
public:
    Headers getHeaders(std::string_view output) const override;
    std::string_view identityTitle() const override { return "CONTAINER ID"; }
    void parse(std::string_view output, CellSink &sink) const override;
};

} // namespace tabulo

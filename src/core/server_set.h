#pragma once

#include <string>
#include <vector>

namespace tabulo {

// A set of server names as one short text, the way fleet tools write node sets: names that
// differ only in their last number fold into ranges ("web[01-03,07]"), the other names are
// listed as they are, sets are joined with "," in name order, and " (N)" gives the number
// of servers when there is more than one: "db1,web[01-47] (48)". Numbers keep their
// written form: "web01" and "web1" are different servers, and "web[9-10]" folds only
// numbers written without leading zeros or with the same width. Duplicates count once.
std::string foldServerSet(std::vector<std::string> names);

} // namespace tabulo

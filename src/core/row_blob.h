#pragma once

#include "core/result_row.h"

#include <memory>
#include <string>

namespace tabulo {

// The rows of one result as bytes, for keeping them on disk: the keys, then every cell, each
// a 32-bit little-endian length followed by its UTF-8 text.
std::string encodeRows(const ResultRows &rows);

// The rows that encodeRows() wrote. The rows point into `bytes`, which they keep alive.
// Throws std::runtime_error when the bytes are cut short or do not add up.
ResultRows decodeRows(std::shared_ptr<const std::string> bytes);

} // namespace tabulo

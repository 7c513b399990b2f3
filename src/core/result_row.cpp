/*
 * Finds a row's column by comparing its key with each shared key in turn, and copies a row's views
 * into strings that can outlive the result.
 */
#include "core/result_row.h"

namespace tabulo {

std::ptrdiff_t ResultRow::indexOf(std::string_view key) const
{
    const auto &keys = m_data->keys;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::vector<std::pair<std::string, std::string>> ResultRow::entries() const
{
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.emplace_back(std::string(key(i)), std::string(value(i)));
    return out;
}

const std::vector<std::string> &ResultRows::keys() const
{
    // Static because a reference to it is returned.
    static const std::vector<std::string> none;
    return empty() ? none : m_data->keys;
}

} // namespace tabulo

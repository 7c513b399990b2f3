/*
 * Writes a result as a flat run of length-prefixed texts and reads it back without copying the
 * cells. Encoding and decoding walk the same order: column count, keys, row count, then the cells
 * row by row. Decoding turns each cell into an offset into the caller's string, which the new
 * result then shares. The identity column, the left-out parts and columnsJoined are not written,
 * so decoded rows have their defaults.
 */
#include "core/row_blob.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tabulo {

namespace {
void putCount(std::string &out, std::size_t count)
{
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("LengthError: a table too large to be kept");
    const auto n = std::uint32_t(count);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((n >> shift) & 0xffu));
}

void putText(std::string &out, std::string_view text)
{
    putCount(out, text.size());
    out.append(text);
}

class Reader
{
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    std::uint32_t count()
    {
        // m_at never passes the end, so the subtraction cannot wrap round.
        if (m_bytes.size() - m_at < 4)
            throw std::runtime_error("The stored table is cut short");
        std::uint32_t n = 0;
        // Going through unsigned char stops a byte such as 0x80 from being sign-extended and
        // setting all the higher bits.
        for (int i = 0; i < 4; ++i)
            n |= std::uint32_t(static_cast<unsigned char>(m_bytes[m_at + std::size_t(i)])) << (8 * i);
        m_at += 4;
        return n;
    }
    // Where the next text lies, as an offset and a length into the bytes.
    std::pair<std::size_t, std::size_t> text()
    {
        const std::size_t length = count();
        if (m_bytes.size() - m_at < length)
            throw std::runtime_error("The stored table is cut short");
        const std::size_t at = m_at;
        m_at += length;
        return {at, length};
    }
    bool done() const { return m_at == m_bytes.size(); }
    std::size_t left() const { return m_bytes.size() - m_at; }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};
} // namespace

std::string encodeRows(const ResultRows &rows)
{
    std::string out;
    // This is 0 for a result without rows, whatever its keys, so such a result becomes just two
    // zero counts.
    const std::size_t columns = rows.columnCount();
    putCount(out, columns);
    for (std::size_t c = 0; c < columns; ++c)
        putText(out, rows.keys()[c]);
    putCount(out, rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < columns; ++c)
            putText(out, rows.cell(r, c));
    return out;
}

ResultRows decodeRows(std::shared_ptr<const std::string> bytes)
{
    if (!bytes || bytes->empty())
        return {};
    Reader reader(*bytes);
    auto data = std::make_shared<detail::ResultData>();
    const std::uint32_t columns = reader.count();
    // Every key and cell takes at least its four length bytes: counts that promise more than
    // the bytes hold are damage, not a reason to reserve gigabytes.
    if (columns > reader.left() / 4)
        throw std::runtime_error("The stored table does not add up");
    for (std::uint32_t c = 0; c < columns; ++c) {
        const auto [at, length] = reader.text();
        data->keys.emplace_back(bytes->substr(at, length));
    }
    const std::uint32_t rowCount = reader.count();
    // Dividing avoids a product that could overflow: with 40 bytes left and 2 columns, at most 40
    // / 4 / 2 = 5 rows can follow.
    if (columns == 0 ? rowCount != 0 : rowCount > reader.left() / 4 / columns)
        throw std::runtime_error("The stored table does not add up");
    data->cells.reserve(std::size_t(rowCount) * columns);
    for (std::size_t i = 0; i < std::size_t(rowCount) * columns; ++i) {
        const auto [at, length] = reader.text();
        // The top bit of a cell's length marks arena text, so a length that reached it would be
        // looked up in the wrong place.
        if (at >= detail::CellRef::kArenaBit || length >= detail::CellRef::kArenaBit)
            throw std::runtime_error("The stored table is too large");
        data->cells.push_back({std::uint32_t(at), std::uint32_t(length)});
    }
    // Bytes left over after the last cell mean that the counts do not describe this text.
    if (!reader.done())
        throw std::runtime_error("The stored table does not add up");
    data->rowCount = rowCount;
    data->source = *bytes;
    // `source` is only a view; this shared pointer keeps the string behind it alive.
    data->owner = bytes;
    return ResultRows(std::move(data));
}

} // namespace tabulo

#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tabulo {

// The JSON text of the stored files: UTF-8, compact, object members in the order given.
class StoredJson
{
public:
    // The decoded value, or nothing when the bytes are not valid UTF-8 JSON text.
    static std::optional<nlohmann::ordered_json> parse(const QByteArray &bytes);

    // Compact text with only the escapes JSON requires (quotation mark, reverse solidus,
    // control characters); "/" and every non-ASCII character are written as themselves.
    static QByteArray dump(const nlohmann::ordered_json &value);
};

} // namespace tabulo

#include "services/stored_json.h"

namespace tabulo {

std::optional<nlohmann::ordered_json> StoredJson::parse(const QByteArray &bytes)
{
    // The parser checks the UTF-8 of every string and rejects any other byte above ASCII,
    // so invalid UTF-8 fails here like any other malformed text.
    auto value =
        nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QByteArray StoredJson::dump(const nlohmann::ordered_json &value)
{
    const std::string text =
        value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tabulo

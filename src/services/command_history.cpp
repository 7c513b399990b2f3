#include "services/command_history.h"

#include "services/atomic_save.h"
#include "services/file_utils.h"
#include "services/stored_json.h"

#include <stdexcept>

namespace tabulo {

OrderedStringSet::OrderedStringSet(const QStringList &texts)
{
    for (const QString &text : texts)
        insert(text);
}

bool OrderedStringSet::insert(const QString &text)
{
    if (m_index.contains(text))
        return false;
    m_index.insert(text);
    m_values.append(text);
    return true;
}

bool OrderedStringSet::remove(const QString &text)
{
    if (!m_index.remove(text))
        return false;
    m_values.removeOne(text);
    return true;
}

void CommandHistory::addCommand(const QString &command)
{
    if (history.contains(command))
        return;
    history.prepend(command);
    if (history.size() > maxEntries)
        history.resize(maxEntries);
}

void CommandHistory::toggleFavorite(const QString &command)
{
    if (!favorites.remove(command))
        favorites.insert(command);
}

namespace {

QStringList stringArray(const nlohmann::ordered_json &object, const char *key)
{
    QStringList texts;
    const auto member = object.find(key);
    if (member == object.end() || member->is_null())
        return texts;
    if (!member->is_array())
        throw std::invalid_argument(std::string("\"") + key + "\" is not an array");
    texts.reserve(static_cast<qsizetype>(member->size()));
    for (const auto &element : *member) {
        if (!element.is_string())
            throw std::invalid_argument(std::string("\"") + key + "\" holds an element that is not a string");
        texts.append(QString::fromStdString(element.get_ref<const std::string &>()));
    }
    return texts;
}

nlohmann::ordered_json stringArray(const QStringList &texts)
{
    auto array = nlohmann::ordered_json::array();
    for (const QString &text : texts)
        array.push_back(text.toStdString());
    return array;
}

} // namespace

CommandHistory CommandHistory::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object())
        throw std::invalid_argument("the history is not a JSON object");
    CommandHistory result;
    result.history = stringArray(object, "history");
    result.favorites = OrderedStringSet(stringArray(object, "favorites"));
    return result;
}

nlohmann::ordered_json CommandHistory::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["history"] = stringArray(history);
    object["favorites"] = stringArray(favorites.values());
    return object;
}

std::optional<CommandHistory> CommandHistory::fromFileContent(const QByteArray &bytes)
{
    const auto value = StoredJson::parse(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    try {
        return fromJson(*value);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

QByteArray CommandHistory::toFileContent() const
{
    return StoredJson::dump(toJson());
}

QCoro::Task<CommandHistory> CommandHistory::loadFromPath(QString path)
{
    std::optional<CommandHistory> loaded;
    try {
        if (const auto bytes = FileUtils::readWholeFile(path))
            loaded = fromFileContent(*bytes);
    } catch (const std::exception &) {
        // An unreadable file is treated like a malformed one: start afresh, say nothing.
    }
    co_return loaded.value_or(CommandHistory());
}

QCoro::Task<> CommandHistory::saveToPath(QString path) const
{
    AtomicSave::replaceFile(path, toFileContent(),
                            [](const QByteArray &bytes) { return fromFileContent(bytes).has_value(); });
    co_return;
}

} // namespace tabulo

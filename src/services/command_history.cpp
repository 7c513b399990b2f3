#include "services/command_history.h"

#include "services/atomic_save.h"
#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/storage_thread.h"
#include "services/stored_json.h"

#include <QFileInfo>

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
    // Some other program's object, or a file edited down to something else, must not be
    // taken for an empty history: the next save would replace it without keeping it. An
    // empty object holds nothing to lose and stays an empty history.
    if (!object.empty() && !object.contains("history") && !object.contains("favorites"))
        throw std::invalid_argument("the object holds neither \"history\" nor \"favorites\"");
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

QCoro::Task<CommandHistory::Loaded> CommandHistory::load(QString path)
{
    // The job is a named task: GCC 12 destroys a closure made within a co_await twice.
    auto job = StorageThread::run([path] {
        Loaded result;
        try {
            if (const auto bytes = FileUtils::readWholeFile(path, maxFileBytes))
                result.history = fromFileContent(*bytes).value_or(CommandHistory());
        } catch (const NotRegularFileError &) {
            result.problem = QFileInfo(path).fileName() + QStringLiteral(" is not a regular file");
        } catch (const std::exception &) {
            // An unreadable or oversized file is treated like a malformed one: start afresh;
            // the next save sets it aside and says so.
        }
        return result;
    });
    co_return co_await job;
}

QCoro::Task<CommandHistory> CommandHistory::loadFromPath(QString path)
{
    co_return (co_await load(std::move(path))).history;
}

QCoro::Task<QString> CommandHistory::saveToPath(QString path) const
{
    // Taken now, on the caller's thread: the collections may change while the save waits.
    QByteArray content = toFileContent();
    auto job = StorageThread::run([path, content] {
        return AtomicSave::replaceFile(
            path, content, [](const QByteArray &bytes) { return fromFileContent(bytes).has_value(); },
            maxFileBytes);
    });
    co_return co_await job;
}

} // namespace tabulo

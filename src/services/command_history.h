#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace tabulo {

// A set of texts that remembers the order in which they were added.
class OrderedStringSet
{
public:
    OrderedStringSet() = default;
    explicit OrderedStringSet(const QStringList &texts);

    bool contains(const QString &text) const { return m_index.contains(text); }
    // Adds at the end; a text already present keeps its place. True when it was added.
    bool insert(const QString &text);
    // True when it was there.
    bool remove(const QString &text);

    const QStringList &values() const { return m_values; }
    qsizetype size() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }
    QStringList::const_iterator begin() const { return m_values.cbegin(); }
    QStringList::const_iterator end() const { return m_values.cend(); }

    bool operator==(const OrderedStringSet &other) const { return m_values == other.m_values; }

private:
    QStringList m_values;
    QSet<QString> m_index;
};

// The command lines that ran without error, newest first, and the favourites, in the order
// in which they were marked. Kept in "history.json" as
// {"history":[...],"favorites":[...]}.
class CommandHistory
{
public:
    // addCommand never lets the history grow beyond this; a file may hold more.
    static constexpr qsizetype maxEntries = 100;
    // A file larger than this was not written by us: it is set aside unread, not parsed.
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

    // What loading found: the instance, and a problem to tell the user, or the empty text.
    struct Loaded;

    QStringList history;
    OrderedStringSet favorites;

    // Puts a new command line first and drops the oldest beyond maxEntries; a command line
    // already in the history changes nothing, not even its place. Does not save.
    void addCommand(const QString &command);
    // Marks the command line, at the end of the favourites, or unmarks it. Does not save.
    void toggleFavorite(const QString &command);
    bool isFavorite(const QString &command) const { return favorites.contains(command); }

    // Missing or null members count as empty arrays; other members are ignored. Throws
    // std::invalid_argument when the value is not an object, a member is not an array of
    // strings, or a non-empty object has neither member (it is not a history file).
    static CommandHistory fromJson(const nlohmann::ordered_json &object);
    nlohmann::ordered_json toJson() const;

    // The instance stored in a file's bytes, or nothing when they cannot be used.
    static std::optional<CommandHistory> fromFileContent(const QByteArray &bytes);
    QByteArray toFileContent() const;

    // Never fails: a missing, unreadable, too large or malformed file gives an empty
    // instance. Reads on the storage thread. Something that is not a regular file is not
    // opened; `problem` then says "history.json is not a regular file".
    static QCoro::Task<Loaded> load(QString path);
    static QCoro::Task<CommandHistory> loadFromPath(QString path);
    // Replaces the whole file with the collections as they are now, on the storage thread
    // (see AtomicSave). Yields the path where an unusable old file was set aside, or the
    // empty text. Throws FileError.
    QCoro::Task<QString> saveToPath(QString path) const;

    bool operator==(const CommandHistory &other) const = default;
};

struct CommandHistory::Loaded
{
    CommandHistory history;
    QString problem;
};

} // namespace tabulo

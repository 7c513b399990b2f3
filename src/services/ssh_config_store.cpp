#include "services/ssh_config_store.h"

#include "services/atomic_save.h"
#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/secret_store.h"
#include "services/storage_thread.h"
#include "services/stored_json.h"

#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace tabulo {

namespace {

// Far beyond any list of servers a person keeps; a larger file is set aside unread.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// A record as the file holds it, and whether the file held its password.
struct StoredRecord
{
    SSHConfig config;
    bool passwordInFile;
};

struct StoredFile
{
    std::vector<StoredRecord> records;
    QList<SavedGroup> groups;
};

QStringList stringArray(const nlohmann::ordered_json &value)
{
    if (!value.is_array())
        throw std::invalid_argument("not an array");
    QStringList texts;
    for (const auto &element : value) {
        if (!element.is_string())
            throw std::invalid_argument("not a string");
        texts.append(QString::fromStdString(element.get_ref<const std::string &>()));
    }
    return texts;
}

QList<SavedGroup> groupsIn(const nlohmann::ordered_json &value)
{
    if (!value.is_array())
        throw std::invalid_argument("\"groups\" is not an array");
    QList<SavedGroup> groups;
    for (const auto &element : value) {
        const auto name = element.is_object() ? element.find("name") : element.end();
        const auto members = element.is_object() ? element.find("members") : element.end();
        if (name == element.end() || !name->is_string() || members == element.end())
            throw std::invalid_argument("a group is not {\"name\":…,\"members\":[…]}");
        groups.append({QString::fromStdString(name->get_ref<const std::string &>()), stringArray(*members)});
    }
    return groups;
}

// The records and groups in a file's bytes, or nothing when they cannot be used; then `why`
// (when given) says what is wrong, for the user.
std::optional<StoredFile> recordsIn(const QByteArray &bytes, QString *why = nullptr)
{
    const auto fail = [why](const QString &reason) -> std::optional<StoredFile> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const auto parsed = StoredJson::parse(bytes);
    if (!parsed)
        return fail(QStringLiteral("not valid JSON"));
    StoredFile file;
    // A file with groups wraps the array that older versions read.
    const nlohmann::ordered_json *value = &*parsed;
    if (parsed->is_object()) {
        const auto servers = parsed->find("servers");
        const auto groups = parsed->find("groups");
        if (servers == parsed->end() || groups == parsed->end())
            return fail(QStringLiteral("not a list of servers"));
        try {
            file.groups = groupsIn(*groups);
        } catch (const std::invalid_argument &e) {
            return fail(QString::fromUtf8(e.what()));
        }
        value = &*servers;
    }
    if (!value->is_array())
        return fail(QStringLiteral("not a list of servers"));
    std::vector<StoredRecord> &records = file.records;
    records.reserve(value->size());
    try {
        for (const auto &element : *value) {
            const auto password = element.is_object() ? element.find("password") : element.end();
            records.push_back(
                {SSHConfig::fromJson(element), password != element.end() && password->is_string()});
        }
    } catch (const std::invalid_argument &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return file;
}

// What reading the server file found: the records, or why there are none although a file is
// there, and whether that file can be set aside (a regular file) or must be left alone.
struct ReadResult
{
    std::optional<StoredFile> file;
    QString problem;
    bool regular = true;
};

using Triple = std::tuple<QString, QString, qint64>;

Triple tripleOf(const SSHConfig &config)
{
    return {config.username, config.host, config.port};
}

// Lets one save at a time through, in the order they arrived. Overlapping saves would
// otherwise interleave their secret writes, file writes and removals of stale entries, and
// an earlier save could remove an entry that a later one has just written.
class SaveTurn
{
public:
    struct Awaiter
    {
        SaveTurn &turn;
        bool await_ready()
        {
            if (turn.m_busy)
                return false;
            turn.m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiting) { turn.m_waiting.push_back(waiting); }
        void await_resume() {}
    };

    Awaiter take() { return Awaiter{*this}; }

    // Hands the turn straight to the next waiting save, which runs until it first waits.
    void pass()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        const auto next = m_waiting.front();
        m_waiting.pop_front();
        next.resume();
    }

private:
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

SaveTurn &saveTurn()
{
    static SaveTurn turn;
    return turn;
}

// The records of the file at `path`, or nothing when it is missing or cannot be used.
// Blocking: runs on the storage thread.
ReadResult readRecords(const QString &path)
{
    ReadResult result;
    try {
        if (const auto bytes = FileUtils::readWholeFile(path, kMaxFileBytes))
            result.file = recordsIn(*bytes, &result.problem);
    } catch (const NotRegularFileError &e) {
        result.regular = false;
        result.problem = e.reason();
    } catch (const FileError &e) {
        // Unreadable counts as malformed: the file is set aside, by the window at once or by
        // the next save.
        result.problem = e.reason();
    }
    return result;
}

QCoro::Task<QString> saveInTurn(const QString &path, const QList<SSHConfigPtr> &configs,
                                const QList<SavedGroup> &groups)
{
    // What the previous file had, to find entries that no record needs any more. A file that
    // is missing or cannot be used names none.
    std::vector<Triple> previous;
    QStringList previousKeyFiles;
    // Each job is a named task: GCC 12 destroys a closure made within a co_await twice.
    auto reading = StorageThread::run([path] { return readRecords(path).file; });
    if (const auto stored = co_await reading)
        for (const auto &record : stored->records) {
            previous.push_back(tripleOf(record.config));
            if (record.config.auth == SSHConfig::Auth::Key)
                previousKeyFiles.append(record.config.identityFile);
        }

    // A key file's passphrase belongs to the file, whichever records use it.
    std::map<QString, QString> passphrases;
    for (const auto &config : configs)
        if (config->auth == SSHConfig::Auth::Key) {
            QString &passphrase = passphrases[config->identityFile];
            if (passphrase.isEmpty())
                passphrase = config->passphrase;
        }

    // Secrets first: a failure here leaves the file, and any passwords still in it, as it was.
    for (const auto &config : configs)
        co_await SecretStore::writePassword(config->username, config->host, config->port, config->password);
    for (const auto &[keyFile, passphrase] : passphrases)
        if (!passphrase.isEmpty())
            co_await SecretStore::write(SecretStore::passphraseKeyFor(keyFile), passphrase);

    auto array = nlohmann::ordered_json::array();
    for (const auto &config : configs)
        array.push_back(config->toJson());
    if (!groups.isEmpty()) {
        auto groupArray = nlohmann::ordered_json::array();
        for (const SavedGroup &group : groups) {
            auto members = nlohmann::ordered_json::array();
            for (const QString &member : group.members)
                members.push_back(member.toStdString());
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            object["name"] = group.name.toStdString();
            object["members"] = std::move(members);
            groupArray.push_back(std::move(object));
        }
        nlohmann::ordered_json wrapped = nlohmann::ordered_json::object();
        wrapped["servers"] = std::move(array);
        wrapped["groups"] = std::move(groupArray);
        array = std::move(wrapped);
    }
    auto writing = StorageThread::run([path, content = StoredJson::dump(array)] {
        return AtomicSave::replaceFile(
            path, content, [](const QByteArray &bytes) { return recordsIn(bytes).has_value(); },
            kMaxFileBytes);
    });
    const QString aside = co_await writing;

    // Only now that the file no longer names them, remove the entries of deleted servers.
    std::vector<Triple> kept;
    for (const auto &config : configs)
        kept.push_back(tripleOf(*config));
    std::vector<Triple> removed;
    std::exception_ptr failure;
    for (const auto &triple : previous) {
        if (std::find(kept.begin(), kept.end(), triple) != kept.end() ||
            std::find(removed.begin(), removed.end(), triple) != removed.end())
            continue;
        removed.push_back(triple);
        try {
            co_await SecretStore::deletePassword(std::get<0>(triple), std::get<1>(triple),
                                                 std::get<2>(triple));
        } catch (const SecretStoreError &) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // Passphrases of key files that no record uses any more, or whose records dropped it.
    for (auto &[keyFile, passphrase] : passphrases)
        if (passphrase.isEmpty())
            previousKeyFiles.append(keyFile);
    previousKeyFiles.removeDuplicates();
    for (const QString &keyFile : std::as_const(previousKeyFiles)) {
        const auto used = passphrases.find(keyFile);
        if (used != passphrases.end() && !used->second.isEmpty())
            continue;
        try {
            co_await SecretStore::remove(SecretStore::passphraseKeyFor(keyFile));
        } catch (const SecretStoreError &) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return aside;
}

std::optional<SavedSelection> selectionIn(const QByteArray &bytes)
{
    const auto value = StoredJson::parse(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    SavedSelection selection;
    try {
        const auto group = value->find("group");
        const auto servers = value->find("servers");
        if (group != value->end() && group->is_string())
            selection.group = QString::fromStdString(group->get_ref<const std::string &>());
        else if (servers != value->end() && servers->is_array())
            for (const auto &server : *servers)
                selection.servers.append(std::make_shared<const SSHConfig>(SSHConfig::fromJson(server)));
        else
            return std::nullopt;
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
    return selection;
}

} // namespace

QCoro::Task<SavedSelection> SSHConfigStore::loadSelection(QString path)
{
    auto reading = StorageThread::run([path]() -> SavedSelection {
        try {
            if (const auto bytes = FileUtils::readWholeFile(path, kMaxFileBytes))
                return selectionIn(*bytes).value_or(SavedSelection());
        } catch (const std::exception &) {
            // Unreadable: no selection, and the next choice replaces the file.
        }
        return {};
    });
    co_return co_await reading;
}

QCoro::Task<> SSHConfigStore::saveSelection(QString path, SavedSelection selection)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (!selection.group.isEmpty()) {
        object["group"] = selection.group.toStdString();
    } else {
        auto servers = nlohmann::ordered_json::array();
        for (const SSHConfigPtr &server : std::as_const(selection.servers))
            servers.push_back(server->toJson());
        object["servers"] = std::move(servers);
    }
    auto writing = StorageThread::run([path, content = StoredJson::dump(object)] {
        return AtomicSave::replaceFile(
            path, content, [](const QByteArray &bytes) { return selectionIn(bytes).has_value(); },
            kMaxFileBytes);
    });
    co_await writing;
}

QCoro::Task<QList<SSHConfigPtr>> SSHConfigStore::loadAll(QString path)
{
    co_return (co_await loadServers(std::move(path))).records;
}

QCoro::Task<SavedServers> SSHConfigStore::loadServers(QString path, bool setAside)
{
    auto reading = StorageThread::run([path, setAside] {
        SavedServers saved;
        ReadResult read = readRecords(path);
        saved.problem = read.problem;
        if (!read.file && setAside && read.regular) {
            try {
                saved.aside = AtomicSave::setAsideIfUnusable(
                    path, [](const QByteArray &bytes) { return recordsIn(bytes).has_value(); },
                    kMaxFileBytes);
            } catch (const FileError &e) {
                // Left where it is, and why is told with the reason it could not be read.
                saved.problem += QStringLiteral("; ") + e.text();
            }
        }
        return std::make_pair(std::move(saved), std::move(read.file));
    });
    auto [saved, stored] = co_await reading;

    QList<SSHConfigPtr> &configs = saved.records;
    if (!stored)
        co_return saved;
    saved.groups = stored->groups;
    const std::vector<StoredRecord> *records = &stored->records;
    // Every secret is asked for at once and the answers are taken in order: with many
    // records, one look-up after the other would hold up the screen and every run.
    using Lookup = std::optional<QCoro::Task<std::optional<QString>>>;
    std::vector<std::pair<Lookup, Lookup>> lookups(records->size());
    for (std::size_t i = 0; i < records->size(); ++i) {
        const auto &[config, passwordInFile] = (*records)[i];
        if (!passwordInFile)
            lookups[i].first.emplace(SecretStore::readPassword(config.username, config.host, config.port));
        if (config.auth == SSHConfig::Auth::Key)
            lookups[i].second.emplace(SecretStore::read(SecretStore::passphraseKeyFor(config.identityFile)));
    }
    for (std::size_t i = 0; i < records->size(); ++i) {
        const auto &[config, passwordInFile] = (*records)[i];
        // A store out of reach leaves a secret empty; the record itself still loads.
        QString password = config.password;
        QString passphrase;
        try {
            if (lookups[i].first)
                password = (co_await std::move(*lookups[i].first)).value_or(QString());
        } catch (const SecretStoreError &) {
            password.clear();
        }
        try {
            if (lookups[i].second)
                passphrase = (co_await std::move(*lookups[i].second)).value_or(QString());
        } catch (const SecretStoreError &) {
        }
        configs.append(std::make_shared<const SSHConfig>(config.withSecrets(password, passphrase)));
    }
    co_return saved;
}

QCoro::Task<QString> SSHConfigStore::saveAll(QString path, QList<SSHConfigPtr> configs,
                                             QList<SavedGroup> groups)
{
    co_await saveTurn().take();
    std::exception_ptr failure;
    QString aside;
    try {
        aside = co_await saveInTurn(path, configs, groups);
    } catch (...) {
        failure = std::current_exception();
    }
    saveTurn().pass();
    if (failure)
        std::rethrow_exception(failure);
    co_return aside;
}

} // namespace tabulo

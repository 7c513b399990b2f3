/*
 * Records the runs of a watched command in one SQLite file per session and reads them back.
 * Creating a session makes the file and its tables; each append then stores the tick's content
 * once per distinct hash, adds a row that points to it, and trims the oldest ticks to the limits
 * in the same transaction. Reading goes the other way: a tick row is joined to its content,
 * uncompressed and decoded in the field order in which it was written. The calls share no open
 * database, since each opens its own connection and closes it on return. Failures surface as
 * TickStoreError, except in the session summary, which carries the text instead.
 */
#include "services/tick_store.h"

#include "core/row_blob.h"
#include "services/file_error.h"
#include "services/file_utils.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tabulo {

namespace {

const QString kSuffix = QStringLiteral(".sqlite");
// What a tick costs besides its content: its row in the ticks table, roughly.
constexpr qint64 kTickOverhead = 64;
constexpr qint64 kMegabyte = 1024 * 1024;

// Unset, non-numeric, zero and negative values give the fallback, and so does a number too long
// for 64 bits, because its conversion fails. Only a value that parses is capped: with a most of
// 100, "250" gives 100.
qint64 environmentCount(const char *name, qint64 fallback, qint64 most)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
    if (!ok || value < 1)
        return fallback;
    return std::min(value, most);
}

// One connection for the length of one call, closed and forgotten at its end.
class Connection
{
public:
    explicit Connection(const QString &path)
    {
        // Qt keeps connections in a process-wide table by name, and adding a name twice replaces
        // the first connection. The atomic counter keeps names apart even when calls overlap on
        // different threads.
        static std::atomic<quint64> next{0};
        m_name = QStringLiteral("tabulo-ticks-") + QString::number(next++);
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            throw TickStoreError(QStringLiteral("Qt's SQLite driver is not installed"));
        // SQLite writes the file and its journal wherever links there lead; a session file is
        // opened only when no other user's link steers it.
        try {
            FileUtils::refuseForeignLinks(path);
            FileUtils::refuseForeignLinks(path + QStringLiteral("-journal"));
        } catch (const FileError &e) {
            // Callers such as info() catch TickStoreError only, so the file error is turned into
            // one here.
            throw TickStoreError(e.text());
        }
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open()) {
            const QString reason = db.lastError().text();
            // The destructor does not run when a constructor throws, so the name is removed here.
            // The handle is emptied first, because Qt wants no live handle to a connection that is
            // being removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            throw TickStoreError(QStringLiteral("Cannot open %1: %2").arg(path, reason));
        }
        m_path = path;
    }
    // Queries must be gone before their connection: callers declare the Connection first, so that
    // their queries are destroyed ahead of it. Closing with a transaction still open rolls it
    // back, which is how an exception between begin() and commit() undoes the work.
    ~Connection()
    {
        {
            // The inner block ends this handle before removeDatabase; false asks for the
            // connection without opening it again.
            auto db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Runs one statement with its values bound in order; throws with SQLite's reason.
    QSqlQuery exec(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery query(db());
        if (!query.prepare(sql))
            fail(query);
        for (const auto &value : values)
            query.addBindValue(value);
        if (!query.exec())
            fail(query);
        return query;
    }
    // Gives the first column of the first row, or an invalid QVariant when there is no row.
    // append() relies on that difference to tell "not stored yet" from an id.
    QVariant value(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery query = exec(sql, values);
        return query.next() ? query.value(0) : QVariant();
    }
    void begin() const
    {
        if (!db().transaction())
            throw TickStoreError(reason(db().lastError()));
    }
    void commit() const
    {
        if (!db().commit()) {
            // Read before the rollback, which could replace the last error with its own.
            const QString why = reason(db().lastError());
            db().rollback();
            throw TickStoreError(why);
        }
    }

private:
    QString reason(const QSqlError &error) const
    {
        const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
        return QStringLiteral("%1: %2").arg(QFileInfo(m_path).fileName(), text);
    }
    [[noreturn]] void fail(const QSqlQuery &query) const { throw TickStoreError(reason(query.lastError())); }

    QString m_name;
    QString m_path;
};

// A tick's content as stored: compressed, since a watch's outputs are text that repeats.
QByteArray contentBytes(const TickInput &tick)
{
    // Must outlive the stream below: fromRawData only points into this string, and the bytes are
    // copied when they are streamed.
    const std::string rows = encodeRows(tick.rows);
    QByteArray plain;
    {
        QDataStream out(&plain, QIODevice::WriteOnly);
        // readTick must set the same version. The hash is taken over these bytes too, so another
        // format would stop equal outputs from matching the contents already stored.
        out.setVersion(QDataStream::Qt_6_4);
        // The order is the file format, and readTick reads it back in the same order. The time is
        // left out so that equal results at different times share one content; the exit is
        // included, so a different exit alone makes a different content.
        out << tick.exit << tick.servers << tick.log
            << QByteArray::fromRawData(rows.data(), qsizetype(rows.size()));
    }
    return plain;
}

void requireSession(const Connection &connection, const QString &path)
{
    // A file that is not one of ours (or no longer one) fails here, before anything is written.
    if (!connection.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'ticks'")).toBool())
        throw TickStoreError(QStringLiteral("%1 holds no watch history").arg(QFileInfo(path).fileName()));
}

} // namespace

TickLimits TickLimits::fromEnvironment()
{
    TickLimits limits;
    limits.maxTicks = environmentCount("TABULO_WATCH_MAX_TICKS", limits.maxTicks, 100'000'000);
    // The variable counts megabytes while the field holds bytes, so the default is divided going
    // in and the result multiplied coming out. The cap of 1024 * 1024 megabytes is 2^40 bytes,
    // well inside a qint64.
    limits.maxBytes =
        environmentCount("TABULO_WATCH_MAX_MB", limits.maxBytes / kMegabyte, 1024 * 1024) * kMegabyte;
    return limits;
}

QString TickStore::sessionsDirectory()
{
    return FileUtils::dataDirectory() + QStringLiteral("/watch");
}

QString TickStore::createSession(const QString &directory, const QString &command, const QString &servers,
                                 qint64 startedMs)
{
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(startedMs).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString path;
    try {
        // The helper takes a file's path and makes its parent, so a made-up name "x" stands in to
        // have the directory itself created.
        FileUtils::ensureParentDirectory(directory + QStringLiteral("/x"));
    } catch (const FileError &e) {
        throw TickStoreError(e.text());
    }
    // Made here, 0600 and new, before SQLite opens it: SQLite would make it with the umask's
    // mode, and its journal takes the file's mode.
    for (int n = 0;; ++n) {
        // The first try has no number; sessions started in the same millisecond then get "-1",
        // "-2" and so on.
        path =
            directory + QLatin1Char('/') + stamp + (n ? QStringLiteral("-%1").arg(n) : QString()) + kSuffix;
        // O_EXCL makes the check and the creation one step, so two processes cannot claim the same
        // name, and an existing link is not followed.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        // Only a taken name is worth another try. The names run out after "-101", so the loop ends
        // even then.
        if (errno != EEXIST || n > 100)
            throw TickStoreError(QStringLiteral("Cannot create %1: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    try {
        Connection connection(path);
        // Before any table: a file that gives its freed pages back as the oldest ticks go.
        connection.exec(QStringLiteral("PRAGMA auto_vacuum = FULL"));
        connection.begin();
        connection.exec(QStringLiteral("CREATE TABLE session (command TEXT, servers TEXT, started INTEGER)"));
        connection.exec(
            QStringLiteral("CREATE TABLE contents (id INTEGER PRIMARY KEY, hash BLOB, size INTEGER, "
                           "data BLOB)"));
        // append() looks up a hash for every tick, which would otherwise scan the whole table.
        connection.exec(QStringLiteral("CREATE INDEX contents_hash ON contents (hash)"));
        connection.exec(QStringLiteral("CREATE TABLE ticks (seq INTEGER PRIMARY KEY, at INTEGER, exit TEXT, "
                                       "changed INTEGER, content INTEGER)"));
        connection.exec(QStringLiteral("INSERT INTO session VALUES (?, ?, ?)"),
                        {command, servers, startedMs});
        connection.commit();
    } catch (...) {
        // Unwinding has closed the connection by now, so the half-made session can be deleted and
        // does not turn up in list().
        QFile::remove(path);
        throw;
    }
    return path;
}

TickSummary TickStore::append(const QString &path, const TickInput &tick, const TickLimits &limits)
{
    Connection connection(path);
    requireSession(connection, path);
    const QByteArray plain = contentBytes(tick);
    // Hashed before compression, so a repeated output is recognised without being compressed
    // again.
    const QByteArray hash = QCryptographicHash::hash(plain, QCryptographicHash::Sha256);

    connection.begin();
    // Outputs A, B, A store two contents: the third tick finds A's row and points to it.
    const QVariant known = connection.value(QStringLiteral("SELECT id FROM contents WHERE hash = ?"), {hash});
    qint64 content = 0;
    if (known.isValid()) {
        content = known.toLongLong();
    } else {
        const QByteArray packed = qCompress(plain, 6);
        // The size column holds the compressed length, which is what the byte limit counts.
        const QSqlQuery insert =
            connection.exec(QStringLiteral("INSERT INTO contents (hash, size, data) VALUES (?, ?, ?)"),
                            {hash, qint64(packed.size()), packed});
        content = insert.lastInsertId().toLongLong();
    }
    // Must be read before the new tick is inserted, or the tick would be compared with itself.
    const QVariant previous =
        connection.value(QStringLiteral("SELECT content FROM ticks ORDER BY seq DESC LIMIT 1"));
    TickSummary summary;
    summary.timeMs = tick.timeMs;
    summary.exit = tick.exit;
    // Compared with the tick just before, not with the whole history: in A, B, A the third is
    // changed although its content is known. The first tick of a session counts as changed.
    summary.changed = !previous.isValid() || previous.toLongLong() != content;
    const QSqlQuery added =
        connection.exec(QStringLiteral("INSERT INTO ticks (at, exit, changed, content) VALUES (?, ?, ?, ?)"),
                        {tick.timeMs, tick.exit, summary.changed, content});
    summary.sequence = added.lastInsertId().toLongLong();

    // The oldest ticks go first, down to the caps; the one just added always stays.
    const qint64 count = connection.value(QStringLiteral("SELECT count(*) FROM ticks")).toLongLong();
    // With 1003 ticks and a limit of 1000, the three lowest sequence numbers go. Since the newest
    // row stays, SQLite's next number, the highest plus one, does not reuse an old one.
    if (count > limits.maxTicks)
        connection.exec(
            QStringLiteral("DELETE FROM ticks WHERE seq IN (SELECT seq FROM ticks ORDER BY seq LIMIT ?)"),
            {count - limits.maxTicks});
    // Ticks can share a content, so it goes only when its last tick is gone.
    const auto dropUnused = [&connection] {
        connection.exec(QStringLiteral("DELETE FROM contents WHERE id NOT IN (SELECT content FROM ticks)"));
    };
    dropUnused();
    // Two contents of 1000 and 500 bytes used by three ticks count as 1500 + 3 * 64 = 1692 bytes.
    // The sum over an empty table is NULL, hence the coalesce.
    const auto size = [&connection] {
        return connection.value(QStringLiteral("SELECT coalesce(sum(size), 0) FROM contents")).toLongLong() +
               kTickOverhead * connection.value(QStringLiteral("SELECT count(*) FROM ticks")).toLongLong();
    };
    // Measured again after each deletion, because dropping a tick whose content is still shared
    // frees only its overhead.
    while (size() > limits.maxBytes) {
        const QSqlQuery oldest = connection.exec(
            QStringLiteral("DELETE FROM ticks WHERE seq = (SELECT min(seq) FROM ticks) AND seq < ?"),
            {summary.sequence});
        // Only the new tick is left, so a single tick larger than the limit is kept and the loop
        // still ends.
        if (oldest.numRowsAffected() < 1)
            break;
        dropUnused();
    }
    connection.commit();
    return summary;
}

std::vector<TickSummary> TickStore::ticks(const QString &path)
{
    Connection connection(path);
    requireSession(connection, path);
    // Leaves the contents table alone, so listing a long session uncompresses nothing.
    QSqlQuery query =
        connection.exec(QStringLiteral("SELECT seq, at, exit, changed FROM ticks ORDER BY seq"));
    std::vector<TickSummary> ticks;
    while (query.next())
        ticks.push_back({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                         query.value(3).toBool()});
    return ticks;
}

namespace {

// Expects the columns in the order of kTickColumns, with the query standing on a row.
RecordedTick readTick(const QSqlQuery &query, const QString &path)
{
    RecordedTick tick;
    tick.summary = {query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                    query.value(3).toBool()};
    const qint64 sequence = tick.summary.sequence;
    const QByteArray plain = qUncompress(query.value(4).toByteArray());
    QDataStream in(plain);
    in.setVersion(QDataStream::Qt_6_4);
    // Read only to move the stream on to the next field; the summary already has the exit from the
    // tick's row.
    QString exit;
    QByteArray rows;
    in >> exit >> tick.servers >> tick.log >> rows;
    // Even empty fields are written with their lengths, so an empty result means that
    // uncompressing failed. The stream status catches data that ends too early.
    if (plain.isEmpty() || in.status() != QDataStream::Ok)
        throw TickStoreError(
            QStringLiteral("Tick %1 in %2 is damaged").arg(sequence).arg(QFileInfo(path).fileName()));
    try {
        tick.rows = decodeRows(std::make_shared<const std::string>(rows.toStdString()));
    } catch (const std::exception &e) {
        throw TickStoreError(QStringLiteral("Tick %1 in %2 is damaged: %3")
                                 .arg(sequence)
                                 .arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())));
    }
    return tick;
}

// Ends in a space so that a WHERE clause can be appended directly.
const QString kTickColumns = QStringLiteral(
    "SELECT t.seq, t.at, t.exit, t.changed, c.data FROM ticks t JOIN contents c ON c.id = t.content ");

} // namespace

RecordedTick TickStore::load(const QString &path, qint64 sequence)
{
    Connection connection(path);
    requireSession(connection, path);
    QSqlQuery query = connection.exec(kTickColumns + QStringLiteral("WHERE t.seq = ?"), {sequence});
    if (!query.next())
        throw TickStoreError(
            QStringLiteral("No tick %1 in %2").arg(sequence).arg(QFileInfo(path).fileName()));
    return readTick(query, path);
}

// Starts at `from` itself and decodes each tick as it is reached, so returning false spares the
// rest. A damaged tick throws after the earlier ones have been handed over.
void TickStore::forEachTick(const QString &path, qint64 from,
                            const std::function<bool(RecordedTick &&)> &each)
{
    Connection connection(path);
    requireSession(connection, path);
    QSqlQuery query =
        connection.exec(kTickColumns + QStringLiteral("WHERE t.seq >= ? ORDER BY t.seq"), {from});
    while (query.next()) {
        if (!each(readTick(query, path)))
            break;
    }
}

SessionInfo TickStore::info(const QString &path)
{
    const QFileInfo file(path);
    SessionInfo info;
    info.path = path;
    info.id = file.completeBaseName();
    info.bytes = file.size();
    // Stands in for the start time when the session cannot be read, so that list() can still place
    // it in its order.
    info.startedMs = file.lastModified().toMSecsSinceEpoch();
    try {
        Connection connection(path);
        requireSession(connection, path);
        QSqlQuery query = connection.exec(QStringLiteral("SELECT command, servers, started FROM session"));
        if (query.next()) {
            info.command = query.value(0).toString();
            info.servers = query.value(1).toString();
            info.startedMs = query.value(2).toLongLong();
        }
        info.ticks = connection.value(QStringLiteral("SELECT count(*) FROM ticks")).toLongLong();
    } catch (const TickStoreError &e) {
        // Kept rather than thrown, so one damaged file does not hide the other sessions from
        // list().
        info.problem = e.text();
    }
    return info;
}

std::vector<SessionInfo> TickStore::list(const QString &directory)
{
    std::vector<SessionInfo> sessions;
    const QStringList names = QDir(directory).entryList({QStringLiteral("*") + kSuffix},
                                                        QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const auto &name : names)
        sessions.push_back(info(directory + QLatin1Char('/') + name));
    std::sort(sessions.begin(), sessions.end(),
              [](const SessionInfo &a, const SessionInfo &b) { return a.startedMs > b.startedMs; });
    return sessions;
}

int TickStore::removeOlderThan(const QString &directory, std::chrono::system_clock::time_point cutoff)
{
    const qint64 cutoffMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(cutoff.time_since_epoch()).count();
    int removed = 0;
    const QFileInfoList files =
        QDir(directory).entryInfoList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks);
    for (const auto &file : files) {
        // Age is the last write, not the start: a long session that still gets ticks is kept. A
        // file exactly at the cutoff stays.
        if (file.lastModified().toMSecsSinceEpoch() < cutoffMs) {
            remove(file.filePath());
            ++removed;
        }
    }
    return removed;
}

void TickStore::remove(const QString &path)
{
    if (!path.endsWith(kSuffix))
        throw TickStoreError(QStringLiteral("%1 is not a watch session").arg(path));
    // A journal left behind could be replayed by SQLite into a later file of the same name.
    // Usually there is none, so the result is not checked.
    QFile::remove(path + QStringLiteral("-journal"));
    // A file that is already gone is no error.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw TickStoreError(QStringLiteral("Cannot delete %1").arg(path));
}

// Can be lower than the number of ticks, since equal outputs share one row.
qint64 TickStore::contentCount(const QString &path)
{
    Connection connection(path);
    requireSession(connection, path);
    return connection.value(QStringLiteral("SELECT count(*) FROM contents")).toLongLong();
}

} // namespace tabulo

/*
 * Reads an OpenSSH client configuration into a list of hosts, in two passes. Reader first flattens
 * the file and its includes into one list of statements in reading order, each with the Host lines
 * it depends on, and gathers the plain names of Host lines as aliases. readSshClientConfig() then
 * walks that list for each alias and takes the first usable value of each setting, so the reading
 * order decides which value wins. Limits and unreadable files are told in notes and do not end the
 * reading.
 */
#include "services/ssh_client_config.h"

#include "services/file_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <glob.h>

#include <memory>
#include <vector>

namespace tabulo {

namespace {

// Ends a file that includes itself: it is read at depths 0 to 16, and the Include met at depth 16
// is not followed.
constexpr int kMaxIncludeDepth = 16;
// The depth limit alone is not enough: a file that includes itself twice would be read 131071
// times (1 + 2 + 4 and so on up to 65536).
constexpr int kMaxFiles = 256;
constexpr qint64 kMaxFileBytes = 1 << 20;

// The Host lines that must all match for a statement to apply: the block it stands in and,
// for lines of included files, the blocks that the Include lines stood in.
using Condition = std::vector<std::shared_ptr<const QStringList>>;

// One line kept with what is needed to test it against an alias later, since the aliases are not
// all known while files are still being read.
struct Statement
{
    QString keyword; // lower case
    QStringList args;
    Condition condition;
    bool inMatch = false; // inside a Match block: never applies
};

// One Reader serves the whole recursion of readFile() and include(), so the file count, the
// aliases and the order of statements span all files.
struct Reader
{
    QString home;
    QString sshDirectory;
    std::vector<Statement> statements;
    QStringList aliases;
    QStringList notes;
    int files = 0;

    void readFile(const QString &path, const Condition &outer, bool outerInMatch, int depth);
    void include(const QStringList &patterns, const Condition &condition, bool inMatch, int depth,
                 const QString &where);
};

// Splits a line into its words: blanks separate them, double quotes group them, and the
// first word may also end at "=" ("Port=2222").
QStringList wordsOf(const QString &line)
{
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            quoted = !quoted;
            // A quote starts a word even when nothing follows in it, so "" gives an empty word
            // rather than none.
            inWord = true;
        } else if (!quoted && (c.isSpace() || (c == u'=' && words.isEmpty()))) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

// Such a word describes a set of hosts or an exception, so it does not become an alias of its own.
bool isPattern(const QString &name)
{
    return name.startsWith(u'!') || name.contains(u'*') || name.contains(u'?');
}

bool globMatches(const QString &pattern, const QString &name)
{
    const QString expression = QRegularExpression::wildcardToRegularExpression(
        pattern, QRegularExpression::UnanchoredWildcardConversion);
    // Anchored so that the pattern has to cover the whole name: "db" does not match "db1", "db*"
    // does. Case is ignored.
    const QRegularExpression re(QRegularExpression::anchoredPattern(expression),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

// A Host line matches when one of its patterns does and none of its negated ones does.
bool hostLineMatches(const QStringList &patterns, const QString &alias)
{
    // For "*.lan !db.lan", web.lan matches and db.lan does not, whatever the order of the two. A
    // line with only negated patterns, or with none, matches nothing.
    bool matched = false;
    for (const QString &pattern : patterns) {
        if (pattern.startsWith(u'!')) {
            if (globMatches(pattern.mid(1), alias))
                return false;
        } else if (globMatches(pattern, alias)) {
            matched = true;
        }
    }
    return matched;
}

QString where(const QString &path, int line)
{
    return QStringLiteral("%1 line %2").arg(QDir::toNativeSeparators(path)).arg(line);
}

void Reader::readFile(const QString &path, const Condition &outer, bool outerInMatch, int depth)
{
    // Counted before the file is looked at, so a path that does not exist uses up one of the
    // places too.
    if (++files > kMaxFiles) {
        notes.append(QStringLiteral("More than %1 configuration files; %2 and later ones not read")
                         .arg(kMaxFiles)
                         .arg(path));
        return;
    }
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // Tested before opening, because opening a FIFO that nobody writes to would block.
    if (!info.isFile()) {
        notes.append(QStringLiteral("%1 is not a regular file; not read").arg(path));
        return;
    }
    if (info.size() > kMaxFileBytes) {
        notes.append(QStringLiteral("%1 is larger than 1 MB; not read").arg(path));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        notes.append(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return;
    }
    // The read is bounded as well, in case the file has grown since its size was checked.
    const QStringList lines = QString::fromUtf8(file.read(kMaxFileBytes)).split(u'\n');

    Condition condition = outer;
    bool inMatch = outerInMatch;
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList words = wordsOf(line);
        if (words.isEmpty())
            continue;
        const QString keyword = words.takeFirst().toLower();
        if (keyword == u"host") {
            // A Host line ends the block before it, so the condition starts again from `outer`
            // instead of growing. In a file included under "Host *.lan", a "Host web*" block needs
            // both lines to match.
            condition = outer;
            // The statements of a block share one list of patterns; copying a condition copies
            // only pointers.
            condition.push_back(std::make_shared<const QStringList>(words));
            inMatch = outerInMatch;
            // Each name is kept once, at its first place, which sets the order of the hosts in the
            // result.
            for (const QString &name : words)
                if (!isPattern(name) && !aliases.contains(name))
                    aliases.append(name);
        } else if (keyword == u"match") {
            // Statements from here to the next Host line are stored but never apply. That Host
            // line goes back to `outerInMatch`, so a file included from within a Match block stays
            // switched off throughout.
            condition = outer;
            inMatch = true;
            notes.append(QStringLiteral("Match blocks are not read (%1)").arg(where(path, n + 1)));
        } else if (keyword == u"include") {
            // Followed at once, so the included statements take their place in the list exactly
            // where the Include line stands. Done later, they would lose to values that follow the
            // line.
            include(words, condition, inMatch, depth, where(path, n + 1));
        } else {
            statements.push_back({keyword, words, condition, inMatch});
        }
    }
}

void Reader::include(const QStringList &patterns, const Condition &condition, bool inMatch, int depth,
                     const QString &where)
{
    if (depth >= kMaxIncludeDepth) {
        notes.append(QStringLiteral("Include nested more than %1 deep (%2); not followed")
                         .arg(kMaxIncludeDepth)
                         .arg(where));
        return;
    }
    for (const QString &pattern : patterns) {
        // A relative path is taken from ~/.ssh, as for the user's own configuration.
        QString full = FileUtils::expandTilde(pattern, home);
        if (QFileInfo(full).isRelative())
            full = sshDirectory + u'/' + full;
        // Zeroed because globfree() runs on it even when glob() found nothing.
        glob_t found{};
        const QByteArray encoded = QFile::encodeName(full);
        if (::glob(encoded.constData(), 0, nullptr, &found) == 0) {
            // glob() sorts its results by name, so of two included files that set the same value
            // the one sorted first wins.
            for (std::size_t i = 0; i < found.gl_pathc; ++i)
                readFile(QFile::decodeName(found.gl_pathv[i]), condition, inMatch, depth + 1);
        }
        ::globfree(&found);
    }
}

bool applies(const Statement &statement, const QString &alias)
{
    // A statement above the first Host line of the main file has an empty condition and applies to
    // every alias.
    if (statement.inMatch)
        return false;
    for (const auto &host : statement.condition)
        if (!hostLineMatches(*host, alias))
            return false;
    return true;
}

// Expands the tokens an IdentityFile may hold.
QString expandTokens(const QString &text, const SshHostEntry &entry, const QString &home,
                     const QString &localUser)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // A "%" at the very end has no token behind it and stays as it is.
        if (text[i] != u'%' || i + 1 == text.size()) {
            out.append(text[i]);
            continue;
        }
        // The increment steps over the token, and inserted text is not scanned again, so "%%h"
        // gives "%h".
        const QChar token = text[++i];
        switch (token.unicode()) {
        case '%':
            out.append(u'%');
            break;
        case 'd':
            out.append(home);
            break;
        case 'u':
            out.append(localUser);
            break;
        case 'h':
            out.append(entry.hostName);
            break;
        case 'n':
            out.append(entry.alias);
            break;
        case 'r':
            out.append(entry.user);
            break;
        case 'p':
            out.append(QString::number(entry.port));
            break;
        default:
            // An unknown token is kept together with its percent sign.
            out.append(u'%').append(token);
        }
    }
    return out;
}

} // namespace

SshClientConfig readSshClientConfig(const QString &path, const QString &home, const QString &localUser)
{
    Reader reader;
    reader.home = home;
    // The directory of the main file; relative Include paths in nested files start from here too,
    // not from the file that holds them.
    reader.sshDirectory = QFileInfo(path).absolutePath();
    reader.readFile(path, {}, false, 0);

    SshClientConfig config;
    config.notes = reader.notes;
    for (const QString &alias : reader.aliases) {
        SshHostEntry entry;
        entry.alias = alias;
        bool hostSet = false, userSet = false, portSet = false, identitySet = false, jumpSet = false;
        QString identity;
        QString jump;
        for (const Statement &statement : reader.statements) {
            // A keyword without a value is passed over, as first() below needs at least one
            // argument.
            if (statement.args.isEmpty() || !applies(statement, alias))
                continue;
            const QString &value = statement.args.first();
            if (statement.keyword == u"hostname" && !hostSet) {
                hostSet = true;
                entry.hostName = value;
            } else if (statement.keyword == u"user" && !userSet) {
                userSet = true;
                entry.user = value;
            } else if (statement.keyword == u"port" && !portSet) {
                // A bad number leaves `portSet` false, so a later valid Port still counts. Under
                // "Host *" it is noted once for each alias.
                bool ok = false;
                const int port = value.toInt(&ok);
                if (ok && port > 0 && port <= 65535) {
                    portSet = true;
                    entry.port = port;
                } else {
                    config.notes.append(
                        QStringLiteral("%1: Port \"%2\" is not a port number").arg(alias, value));
                }
            } else if (statement.keyword == u"identityfile" && !identitySet) {
                identitySet = true;
                identity = value;
            } else if (statement.keyword == u"proxyjump" && !jumpSet) {
                jumpSet = true;
                jump = value;
            }
        }
        // Settled after the loop, as the name may come from a general block: "%h.lan" gives
        // "db1.lan" for the alias db1. Without a HostName the alias itself is the address.
        entry.hostName = hostSet ? QString(entry.hostName).replace(QStringLiteral("%h"), alias) : alias;
        if (!userSet)
            entry.user = localUser;
        // Needs the host name, user and port in their final form, because the tokens are filled
        // from them: "~/.ssh/%r_%h" with ann and db1 becomes "ann_db1" in the .ssh directory of
        // `home`.
        if (identitySet && identity.compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0)
            entry.identityFile = FileUtils::expandTilde(expandTokens(identity, entry, home, localUser), home);
        // "none" has already taken the first place in the loop, so it also keeps a later ProxyJump
        // from a general block from applying.
        if (jumpSet && jump.compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0) {
            if (jump.contains(u','))
                config.notes.append(
                    QStringLiteral("%1: ProxyJump \"%2\" goes through several hosts, which is not "
                                   "supported; imported without a jump host")
                        .arg(alias, jump));
            else if (jump == alias || !reader.aliases.contains(jump))
                config.notes.append(QStringLiteral("%1: ProxyJump \"%2\" is not another Host of this file; "
                                                   "imported without a jump host")
                                        .arg(alias, jump));
            else
                entry.jumpHost = jump;
        }
        // Added even when its port or jump host was refused; the notes tell what was left out.
        config.hosts.append(entry);
    }
    return config;
}

} // namespace tabulo

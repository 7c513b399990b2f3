/*
 * Tests how ssh server records are stored: the list goes into a JSON file, while passwords and key
 * passphrases go into the desktop keyring. Most cases save a list through SSHConfigStore, then
 * check the file's bytes, the keyring's content through an outside tool, and what loading gives
 * back. A save deals with the keyring before it replaces the file, so a keyring failure leaves the
 * old file as it was. The tests share one process, one folder and one private keyring, and their
 * order matters: the core dump check has to run first and the locked keyring last.
 */
#include "services/file_error.h"
#include "services/secret_store.h"
#include "services/ssh_config_store.h"
#include "services/stored_json.h"

#include "storage_test_support.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/prctl.h>

using namespace tabulo;

namespace {

// A record as one line: name|host|username|password|port.
QString describe(const SSHConfig &c)
{
    // The authentication method, identity file, passphrase and jump host are not part of the line,
    // so tests about those compare whole records or JSON instead.
    return QStringList{c.name, c.host, c.username, c.password, QString::number(c.port)}.join(
        QLatin1Char('|'));
}

QStringList describe(const QList<SSHConfigPtr> &configs)
{
    QStringList lines;
    for (const auto &c : configs)
        lines << describe(*c);
    return lines;
}

// The reverse of describe(): each line needs five fields, and no field may contain "|". The
// records keep the default authentication method. A port that is no number would become 0, as
// toLongLong() gives 0 on failure.
QList<SSHConfigPtr> records(const QStringList &lines)
{
    QList<SSHConfigPtr> configs;
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char('|'));
        configs << std::make_shared<const SSHConfig>(f[0], f[1], f[2], f[3], f[4].toLongLong());
    }
    return configs;
}

// What the real keyring holds for a key, read with libsecret's own tool; null when nothing.
QString lookup(const QString &username, const QString &host, qint64 port)
{
    QProcess tool;
    // The entry is found by the same two attributes the store uses, but without the store's own
    // reading code, so a fault shared by its writing and reading would still show.
    tool.start(QStringLiteral("secret-tool"), {"lookup", "server", SecretStore::serviceName(), "user",
                                               SecretStore::keyFor(username, host, port)});
    // A tool that is missing, hangs or crashes gives a marker text, which keeps it from passing as
    // "no entry" in the checks that expect a deleted password.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("<secret-tool failed>");
    if (tool.exitCode() != 0)
        return QString();
    const QString secret = QString::fromUtf8(tool.readAllStandardOutput());
    // Success with no output means an entry whose secret is empty. It is made non-null, because
    // null stands for no entry.
    return secret.isNull() ? QStringLiteral("") : secret;
}

} // namespace

// init() clears the files between tests but not the keyring, so entries from an earlier test may
// still exist. Tests that need an absent entry use a login stored nowhere else, such as
// never-stored.example.
class TestSSHConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // init() does not create the .tabulo_history folder, so a first save has to create it.
    QString path() const { return m_dir.filePath(QStringLiteral(".tabulo_history/ssh_config.json")); }

    QList<SSHConfigPtr> load() { return waitForTask(SSHConfigStore::loadAll(path())); }
    // Fails the test when the save fails.
    bool save(const QStringList &lines)
    {
        const auto failure = failureOf(SSHConfigStore::saveAll(path(), records(lines)));
        if (!failure)
            return true;
        // An exception_ptr cannot be inspected directly; rethrowing it is the way to get at the
        // message for the log.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            qWarning("save failed: %s", e.what());
        }
        return false;
    }

private slots:
    // When this function fails, Qt Test runs none of the tests, so nothing is written to a keyring
    // without the private keyring variable set.
    void initTestCase()
    {
        // Writing secrets into somebody's real keyring is not an option.
        if (qgetenv("TABULO_PRIVATE_KEYRING") != "1")
            QFAIL("run this test through scripts/with-keyring.sh, which starts a private keyring");
        // The connection is tested first because the bus interface is used only when there is a
        // connection.
        const auto bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected() &&
                     bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")),
                 "no secret service on the session bus");
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        // Removes the whole folder and creates it again under the same path. This also clears the
        // case where a plain file stood in place of .tabulo_history.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    // First of all, before any password has been in this process: a crash must not leave
    // a password in a core file, so the first one read turns core dumps off.
    void readingAPasswordTurnsCoreDumpsOff()
    {
        // The flag belongs to the whole process and goes from 1 to 0 with the first read, even
        // though that read finds no entry. After any other test had read a password, this first
        // comparison would fail.
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
        QCOMPARE(waitForTask(SecretStore::readPassword("u", "never-stored.example", 22)), std::nullopt);
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("record"); // empty: fromJson fails

        QTest::newRow("all members")
            << QByteArray(R"({"name":"web","host":"10.0.0.1","username":"ann","port":2222})")
            << "web|10.0.0.1|ann||2222";
        QTest::newRow("no port: 22") << QByteArray(R"({"name":"a","host":"h","username":"u"})")
                                     << "a|h|u||22";
        // A null member counts as an absent one.
        QTest::newRow("nulls: empty texts and 22")
            << QByteArray(R"({"name":null,"host":null,"username":null,"port":null})") << "||||22";
        QTest::newRow("empty object") << QByteArray("{}") << "||||22";
        // Ports are not checked against the TCP range: 0, -1 and 70000 come back as they were
        // given.
        QTest::newRow("port 0") << QByteArray(R"({"port":0})") << "||||0";
        QTest::newRow("port -1") << QByteArray(R"({"port":-1})") << "||||-1";
        QTest::newRow("port 70000") << QByteArray(R"({"port":70000})") << "||||70000";
        // The limits of a signed 64-bit integer must come through exactly. Passing the largest one
        // through a double would round it up to 9223372036854775808.
        QTest::newRow("largest port")
            << QByteArray(R"({"port":9223372036854775807})") << "||||9223372036854775807";
        QTest::newRow("smallest port")
            << QByteArray(R"({"port":-9223372036854775808})") << "||||-9223372036854775808";
        QTest::newRow("a string password is taken")
            << QByteArray(R"({"name":"a","password":"pw","port":1})") << "a|||pw|1";
        // Unlike name, host and username, a password of the wrong type is dropped and the record
        // is kept.
        QTest::newRow("a password that is no string is not")
            << QByteArray(R"({"name":"a","password":12,"port":1})") << "a||||1";
        // The member "user" is not taken for "username", so the username stays empty.
        QTest::newRow("other members ignored")
            << QByteArray(R"({"name":"a","tags":[1],"port":1,"user":"x"})") << "a||||1";
        QTest::newRow("texts unchanged")
            << QByteArray(R"({"name":" a b ","host":"ü/\u00e9","username":"a@b:c"})")
            << QStringLiteral(" a b |ü/é|a@b:c||22");

        // An empty text can mark failure because a described record has at least its four
        // separators.
        const auto fails = [](const char *name, const char *json) {
            QTest::newRow(name) << QByteArray(json) << "";
        };
        fails("port as a string", R"({"port":"22"})");
        fails("port with a fraction", R"({"port":22.5})");
        // The way the number is written decides, not its value: 22.0 and 2e1 are whole numbers and
        // are still refused.
        fails("port with a zero fraction", R"({"port":22.0})");
        fails("port with an exponent", R"({"port":2e1})");
        // One more than the largest signed 64-bit value; it has to fail rather than wrap around or
        // be rounded.
        fails("port beyond 64 bits", R"({"port":9223372036854775808})");
        fails("port below 64 bits", R"({"port":-9223372036854775809})");
        fails("port as true", R"({"port":true})");
        fails("name as a number", R"({"name":1})");
        fails("host as an array", R"({"host":["h"]})");
        fails("username as an object", R"({"username":{}})");
        fails("not an object", R"(["a"])");
    }
    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, record);
        const auto value = StoredJson::parse(json);
        // Parsing must succeed in each row, also for the port beyond 64 bits, so that a failure
        // can only come from fromJson.
        QVERIFY(value);
        try {
            const SSHConfig config = SSHConfig::fromJson(*value);
            // If a row meant to fail is accepted, this comparison fails against the empty text; a
            // row refused by mistake is caught in the handler below.
            QCOMPARE(describe(config), record);
        } catch (const std::invalid_argument &e) {
            QVERIFY2(record.isEmpty(), e.what());
        }
    }

    // Agent and key records write their extra members after the port; every other record
    // keeps the four members that older readers know.
    void authMembers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("auth"); // -1: fromJson fails
        QTest::addColumn<QString>("identityFile");
        QTest::addColumn<QByteArray>("written");
        // The closing brace is left off so that row() can add members, both to the input and to
        // the expected output.
        const QByteArray base = R"({"name":"a","host":"h","username":"u","port":22)";
        const auto row = [&](const char *name, const QByteArray &extra, int auth, const QString &identity,
                             const QByteArray &writtenExtra) {
            QTest::newRow(name) << base + extra + "}" << auth << identity << base + writtenExtra + "}";
        };
        using A = SSHConfig::Auth;
        row("password by default", "", int(A::Password), "", "");
        row("password named", R"(,"auth":"password")", int(A::Password), "", "");
        row("agent", R"(,"auth":"agent")", int(A::Agent), "", R"(,"auth":"agent")");
        row("key file as given", R"(,"auth":"key","identityFile":"~/.ssh/id_ed25519")", int(A::Key),
            "~/.ssh/id_ed25519", R"(,"auth":"key","identityFile":"~/.ssh/id_ed25519")");
        // The order of writing is fixed as auth, identityFile, jumpHost, whatever the order in the
        // input.
        row("key before auth in the file", R"(,"identityFile":"/k","auth":"key")", int(A::Key), "/k",
            R"(,"auth":"key","identityFile":"/k")");
        row("an agent has no key file", R"(,"auth":"agent","identityFile":"/k")", int(A::Agent), "",
            R"(,"auth":"agent")");
        // An unknown method name falls back to password and is not written back, whereas a method
        // of the wrong type in the next row refuses the record.
        row("unknown method: password", R"(,"auth":"kerberos")", int(A::Password), "", "");
        row("method not a string", R"(,"auth":1)", -1, "", "");
        row("key file not a string", R"(,"auth":"key","identityFile":1)", -1, "", "");
        row("through a jump host", R"(,"jumpHost":"bastion")", int(A::Password), "",
            R"(,"jumpHost":"bastion")");
        row("jump host after the key file", R"(,"jumpHost":"b","auth":"key","identityFile":"/k")",
            int(A::Key), "/k", R"(,"auth":"key","identityFile":"/k","jumpHost":"b")");
        row("jump host not a string", R"(,"jumpHost":["b"])", -1, "", "");
    }
    void authMembers()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, auth);
        QFETCH(QString, identityFile);
        QFETCH(QByteArray, written);
        const auto value = StoredJson::parse(json);
        QVERIFY(value);
        try {
            const SSHConfig config = SSHConfig::fromJson(*value);
            // Rows with -1 fail here if fromJson accepts them, as no method read from a record is
            // expected to have that value.
            QCOMPARE(int(config.auth), auth);
            QCOMPARE(config.identityFile, identityFile);
            QCOMPARE(QByteArray::fromStdString(config.toJson().dump()), written);
        } catch (const std::invalid_argument &e) {
            QVERIFY2(auth == -1, e.what());
        }
    }

    // Key and agent records come back as they were saved, the passphrase from the keyring; a
    // passphrase that no record needs any more leaves the keyring.
    void keyRecordsKeepTheirPassphrase()
    {
        using A = SSHConfig::Auth;
        // The arguments after the method are the identity file and its passphrase. The agent
        // record carries a password too, to show that it stays out of the file.
        const QList<SSHConfigPtr> saved{
            std::make_shared<const SSHConfig>("k", "h", "u", "", 22, A::Key, "~/.ssh/id_rsa", "open sesame"),
            std::make_shared<const SSHConfig>("a", "h", "v", "pw", 23, A::Agent),
        };
        QVERIFY(!failureOf(SSHConfigStore::saveAll(path(), saved)));
        // Neither "open sesame" nor "pw" is in these bytes.
        QCOMPARE(
            readBytes(path()),
            QByteArray(R"([{"name":"k","host":"h","username":"u","port":22,"auth":"key",)"
                       R"("identityFile":"~/.ssh/id_rsa"},{"name":"a","host":"h","username":"v","port":23,)"
                       R"("auth":"agent"}])"));
        const QList<SSHConfigPtr> loaded = load();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(*loaded[0], *saved[0]);
        QCOMPARE(*loaded[1], *saved[1]);

        // Saving only the agent record removes the last user of ~/.ssh/id_rsa, so its passphrase
        // entry must be gone. The entry is keyed by the path as written, with the "~" left in.
        QVERIFY(!failureOf(SSHConfigStore::saveAll(path(), {saved[1]})));
        QCOMPARE(waitForTask(SecretStore::read(SecretStore::passphraseKeyFor("~/.ssh/id_rsa"))),
                 std::optional<QString>());
    }

    // Passwords and passphrases share one keyring service. The passphrase key is a JSON object
    // naming the identity file, which keeps it apart from a login key made of the same text.
    void passphraseKeysNeverMeetPasswordKeys()
    {
        QCOMPARE(SecretStore::passphraseKeyFor("/home/u/.ssh/id"),
                 QStringLiteral(R"({"identityFile":"/home/u/.ssh/id"})"));
        QVERIFY(SecretStore::passphraseKeyFor("x") != SecretStore::keyFor("x", "x", 22));
    }

    // A file that cannot be used loads as an empty list, is left as it is by loading and set
    // aside by the next save.
    void unusableFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        const auto row = [](const char *name, const QByteArray &bytes) { QTest::newRow(name) << bytes; };
        row("top-level object", R"({"name":"a","host":"h","username":"u","port":22})");
        row("an element that is not an object", R"([{"name":"a"},"b"])");
        // Loading is all or nothing: the sound record a is not returned when b has a port given as
        // a string.
        row("one bad port discards every record", R"([{"name":"a","port":22},{"name":"b","port":"22"}])");
        row("fractional port", R"([{"name":"a","port":22.5}])");
        row("empty file", "");
        row("not JSON", "name=a\nhost=h\n");
        // The byte FF cannot occur in UTF-8.
        row("invalid UTF-8", "[{\"name\":\"\xFF\"}]");
        // The password exists only in this file, so the copy set aside must keep it byte for byte.
        row("holding a password", R"([{"name":"a","password":"still-mine","port":"22"}])");
        // An object at the top level is accepted only with both "servers" and "groups". The rows
        // below break that form one step at a time, down to a group member that is a number.
        const QByteArray servers = R"("servers":[{"name":"a","host":"h","username":"u","port":22}])";
        row("groups without servers", R"({"groups":[]})");
        row("servers without groups", "{" + servers + "}");
        row("a group that is not an object", "{" + servers + R"(,"groups":["a"]})");
        row("a group without members", "{" + servers + R"(,"groups":[{"name":"g"}]})");
        row("a member that is not a name", "{" + servers + R"(,"groups":[{"name":"g","members":[1]}]})");
    }
    void unusableFiles()
    {
        QFETCH(QByteArray, file);
        writeBytes(path(), file);
        QCOMPARE(load(), QList<SSHConfigPtr>());
        QCOMPARE(readBytes(path()), file);

        QVERIFY(save({"new|h|u|pw|22"}));
        QCOMPARE(readBytes(path() + ".bad"), file);
        QCOMPARE(readBytes(path()), QByteArray(R"([{"name":"new","host":"h","username":"u","port":22}])"));
        // Besides the new file and the one set aside nothing may remain, such as a temporary file
        // from the save.
        QCOMPARE(entriesOf(QFileInfo(path()).absolutePath()),
                 QStringList({"ssh_config.json", "ssh_config.json.bad"}));
    }

    void emptyLists()
    {
        // A missing file loads as an empty list, and loading must not create it.
        QCOMPARE(load(), QList<SSHConfigPtr>()); // no file
        QVERIFY(!QFileInfo::exists(path()));
        QVERIFY(save({}));
        QCOMPARE(readBytes(path()), QByteArray("[]"));
        QCOMPARE(load(), QList<SSHConfigPtr>());
        // There was no earlier file, so no .bad file appears.
        QCOMPARE(entriesOf(QFileInfo(path()).absolutePath()), QStringList{"ssh_config.json"});
    }

    // Written compactly, in order, without passwords; read back whole, the passwords coming
    // from the keyring.
    void saveAndLoad_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("one record")
            << QStringList{"web|10.0.0.1|ann|s3cret|2222"}
            << QByteArray(R"([{"name":"web","host":"10.0.0.1","username":"ann","port":2222}])");
        // The two records named box differ only in the port, 0 and -1, and each must get its own
        // password back, a and b. The record without a password comes back with an empty one.
        QTest::newRow("unusual ports and equal names, in list order")
            << QStringList{"box|h|u|a|0", "box|h|u|b|-1", "z|h|u||70000", "big|h|u|c|9223372036854775807"}
            << QByteArray(R"([{"name":"box","host":"h","username":"u","port":0},)"
                          R"({"name":"box","host":"h","username":"u","port":-1},)"
                          R"({"name":"z","host":"h","username":"u","port":70000},)"
                          R"({"name":"big","host":"h","username":"u","port":9223372036854775807}])");
        // The quotes, the backslash and the tab are escaped, while the slash and é are written as
        // they are, é as the bytes C3 A9. The password holds a line break, which must survive the
        // keyring.
        QTest::newRow("escapes only where JSON needs them")
            << QStringList{QStringLiteral("\"q\" \\ \t/é|h|u|p\nw|22")}
            << QByteArray("[{\"name\":\"\\\"q\\\" \\\\ "
                          "\\t/\xC3\xA9\",\"host\":\"h\",\"username\":\"u\",\"port\":22}]");
    }
    void saveAndLoad()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, bytes);
        QVERIFY(save(lines));
        QCOMPARE(readBytes(path()), bytes);
        QCOMPARE(describe(load()), lines);
    }

    void passwordsLiveOnlyInTheKeyring()
    {
        // The space, quotes and non-ASCII letter would show a password changed by quoting or by a
        // wrong encoding on its way to the keyring.
        const QString pw = QStringLiteral("Pw-7f3k!ü \"x\"");
        QVERIFY(save({"a|host.example|ann|" + pw + "|22", "b|host.example|bob|other-Pw-91|2200"}));
        QCOMPARE(lookup("ann", "host.example", 22), pw);
        QCOMPARE(lookup("bob", "host.example", 2200), QStringLiteral("other-Pw-91"));
        QCOMPARE(describe(load()),
                 QStringList({"a|host.example|ann|" + pw + "|22", "b|host.example|bob|other-Pw-91|2200"}));
        // Not in our files, not in the home folder, not in clear in the keyring's own files.
        for (const QString &root :
             {m_dir.path(), qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_DATA_HOME"),
              qEnvironmentVariable("XDG_RUNTIME_DIR")}) {
            // An unset variable would give an empty path, and the search would then prove nothing
            // about the folder meant.
            QVERIFY(!root.isEmpty());
            QCOMPARE(filesContaining(root, pw.toUtf8()), QStringList());
            QCOMPARE(filesContaining(root, "other-Pw-91"), QStringList());
        }
    }

    void sameLoginSharesOneEntry()
    {
        // The entry is keyed by username, host and port, not by the record's name. first and
        // second therefore share one entry, where the later password wins, so first loads with
        // "new". Port 23 gives third its own entry.
        QVERIFY(save({"first|h|u|old|22", "second|h|u|new|22", "third|h|u|x|23"}));
        QCOMPARE(describe(load()), QStringList({"first|h|u|new|22", "second|h|u|new|22", "third|h|u|x|23"}));
        QCOMPARE(lookup("u", "h", 22), QStringLiteral("new"));
    }

    // Usernames may hold "@" and ":"; no two different logins may meet in one entry.
    void loginsThatLookAlikeStayApart_data()
    {
        QTest::addColumn<QStringList>("lines");
        // Joined plainly as user@host, both logins would read a@b@c: the first is a@b on c, the
        // second a on b@c.
        QTest::newRow("@ in the username or the host") << QStringList{"1|c|a@b|p1|22", "2|b@c|a|p2|22"};
        QTest::newRow(": in the host or the username") << QStringList{"1|h:22|u|p1|2", "2|h|u|p2|222"};
        // These names contain the characters that separate quoted texts, so a key built with
        // quotes but without escaping could mix them up.
        QTest::newRow("quotes and commas")
            << QStringList{"1|\",\"h|u|p1|22", "2|h|u\",\"|p2|22", "3|h|u|p3|22"};
        // With one part empty, the key still has to tell whether u is the username or the host.
        QTest::newRow("empty parts") << QStringList{"1||u|p1|22", "2|u||p2|22"};
    }
    void loginsThatLookAlikeStayApart()
    {
        QFETCH(QStringList, lines);
        QStringList keys;
        for (const auto &c : records(lines))
            keys << SecretStore::keyFor(c->username, c->host, c->port);
        // A set drops duplicates, so equal sizes mean that the keys are all different.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        QVERIFY(save(lines));
        QCOMPARE(describe(load()), lines);
    }

    void aPasswordInTheFileMovesToTheKeyring()
    {
        // Puts the password of v into the keyring first, because the file written next has none
        // for it.
        QVERIFY(save({"new|h|v|kept-2|22"}));
        writeBytes(path(), R"([{"name":"old","host":"h","username":"u","password":"from-file-1","port":22},)"
                           R"({"name":"new","host":"h","username":"v"}])");
        // A password in the file is used directly, while v, which has none there, is looked up in
        // the keyring. Its record lacks a port too, so the lookup depends on the default of 22.
        const QList<SSHConfigPtr> loaded = load();
        QCOMPARE(describe(loaded), QStringList({"old|h|u|from-file-1|22", "new|h|v|kept-2|22"}));

        // Loading alone leaves the password in the file; it is this save that writes it to the
        // keyring and drops it from the JSON.
        QVERIFY(save(describe(loaded)));
        QCOMPARE(readBytes(path()), QByteArray(R"([{"name":"old","host":"h","username":"u","port":22},)"
                                               R"({"name":"new","host":"h","username":"v","port":22}])"));
        QCOMPARE(lookup("u", "h", 22), QStringLiteral("from-file-1"));
        QCOMPARE(filesContaining(m_dir.path(), "from-file-1"), QStringList());
        QCOMPARE(describe(load()), describe(loaded));
    }

    void aMissingEntryGivesAnEmptyPassword()
    {
        writeBytes(path(), R"([{"name":"n","host":"never-stored.example","username":"u","port":22}])");
        QCOMPARE(describe(load()), QStringList{"n|never-stored.example|u||22"});
    }

    void deletedServersLeaveNoPassword()
    {
        // a and twin use the same login and so share one entry, which must stay as long as either
        // of them is in the list.
        QVERIFY(save({"a|h|ann|pa|22", "b|h|bob|pb|22", "c|h|cy|pc|22", "twin|h|ann|pa|22"}));
        QCOMPARE(lookup("bob", "h", 22), QStringLiteral("pb"));
        // b deleted, c moved to another port, one of the twins deleted.
        QVERIFY(save({"a|h|ann|pa|22", "c|h|cy|pc|2222"}));
        QCOMPARE(lookup("bob", "h", 22), QString());
        // The port is part of the key, so moving cy from 22 to 2222 creates a new entry and the
        // old one has to be removed.
        QCOMPARE(lookup("cy", "h", 22), QString());
        QCOMPARE(lookup("cy", "h", 2222), QStringLiteral("pc"));
        QCOMPARE(lookup("ann", "h", 22), QStringLiteral("pa"));
        QVERIFY(save({}));
        QCOMPARE(lookup("ann", "h", 22), QString());
        QCOMPARE(lookup("cy", "h", 2222), QString());
    }

    // Two saves started at once: the later list wins in the file and in the keyring.
    void overlappingSaves()
    {
        // QCoro tasks start when they are called, so the second save begins before the first has
        // been waited for.
        auto first = SSHConfigStore::saveAll(path(), records({"x|h|xavier|px|22"}));
        auto second = SSHConfigStore::saveAll(path(), records({"y|h|yves|py|22"}));
        QVERIFY(!failureOf(std::move(first)));
        QVERIFY(!failureOf(std::move(second)));
        QCOMPARE(readBytes(path()), QByteArray(R"([{"name":"y","host":"h","username":"yves","port":22}])"));
        QCOMPARE(lookup("yves", "h", 22), QStringLiteral("py"));
        // The later list has no xavier, so an entry made by the first save must not outlive the
        // second.
        QCOMPARE(lookup("xavier", "h", 22), QString());
    }

    void aFileErrorComesAfterTheSecrets()
    {
        // With a plain file of that name the folder cannot be created, so the save fails at the
        // file step.
        writeBytes(m_dir.filePath(".tabulo_history"), "a file where the directory belongs");
        const auto failure = failureOf(SSHConfigStore::saveAll(path(), records({"a|h|fe|pfe|22"})));
        QVERIFY(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const FileError &e) {
            QVERIFY2(e.text().contains(m_dir.filePath(".tabulo_history")), qPrintable(e.text()));
        }
        // The password is in the keyring although the save failed, which shows that the secrets
        // are written before the file is touched.
        QCOMPARE(lookup("fe", "h", 22), QStringLiteral("pfe"));
    }

    // Keep last: the keyring stays locked, since unlocking would need a prompt.
    void aLockedKeyringFailsTheSaveAndKeepsTheFile()
    {
        // Stored while the keyring is still open, so that the end of the test has an existing
        // entry that cannot be reached.
        QVERIFY(save({"s|h|stored|pw-stored|22"}));
        // The file holds the only copy of this password. If it were rewritten after the keyring
        // had refused the password, the password would be lost.
        const QByteArray file =
            R"([{"name":"a","host":"h","username":"lk","password":"only-here","port":22}])";
        writeBytes(path(), file);
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        // Lock takes a list of object paths; the alias "default" stands for the default
        // collection.
        lock << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));

        // Loading works with the keyring locked, because this password comes from the file.
        const QList<SSHConfigPtr> loaded = load();
        QCOMPARE(describe(loaded), QStringList{"a|h|lk|only-here|22"});
        const auto failure = failureOf(SSHConfigStore::saveAll(path(), loaded));
        QVERIFY(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const SecretStoreError &e) {
            QCOMPARE(e.text(), QStringLiteral("Cannot create an item in a locked collection"));
        }
        // The failed save must leave the file byte for byte as it was, password included.
        QCOMPARE(readBytes(path()), file);

        // An unreachable entry reads as an empty password.
        QCOMPARE(lookup("stored", "h", 22), QString());
        writeBytes(path(), R"([{"name":"s","host":"h","username":"stored","port":22}])");
        QCOMPARE(describe(load()), QStringList{"s|h|stored||22"});
    }
};

// A QCoreApplication is enough here: it provides the event loop for D-Bus and the store's tasks
// without needing a display.
QTEST_GUILESS_MAIN(TestSSHConfig)
#include "tst_ssh_config.moc"

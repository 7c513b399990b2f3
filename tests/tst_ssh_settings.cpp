#include "app/models/server_store.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/server_editor.h"
#include "app/viewmodels/server_import.h"
#include "app/viewmodels/watch_controller.h"
#include "coro_wait.h"
#include "notice_test_support.h"
#include "services/file_utils.h"
#include "services/secret_store.h"
#include "services/ssh_service.h"
#include "services/storage_thread.h"
#include "storage_test_support.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using namespace tabulo;

// The settings screen's parts against the real file and the real (private) keyring: a server
// store of its own (as the application's one, read from the file), with the form and the import
// that the screen puts on it.
class TestSSHSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    static QString configPath() { return FileUtils::getSSHConfigFilePath(); }

    // One opening of the screen on a store read afresh from the file.
    struct Screen
    {
        std::unique_ptr<ServerStore> store = std::make_unique<ServerStore>(nullptr);
        QAbstractItemModelTester tester{store.get(), QAbstractItemModelTester::FailureReportingMode::QtTest};
        ServerEditor editor{store.get()};
        ServerImport importer{store.get()};

        Screen() { store->open(); }
        ~Screen() { store->close(); }
        ServerStore *operator->() const { return store.get(); }
    };

    static std::unique_ptr<Screen> open()
    {
        auto screen = std::make_unique<Screen>();
        [&] { QTRY_VERIFY(screen->store->loaded()); }();
        return screen;
    }

    static void fill(ServerEditor &editor, const QString &name, const QString &host, const QString &user,
                     const QString &password, const QString &port)
    {
        editor.setName(name);
        editor.setHost(host);
        editor.setUsername(user);
        editor.setPassword(password);
        editor.setPort(port);
    }

    // Presses the primary button and waits for the press to end (a key file is looked at
    // off the GUI thread first); hands back whether the record was stored.
    static bool press(ServerEditor &editor)
    {
        QSignalSpy submitted(&editor, &ServerEditor::submitted);
        editor.addOrUpdateConfig();
        if (submitted.isEmpty() && !submitted.wait(10000))
            return false;
        return submitted.first().at(0).toBool();
    }

    // Presses the primary button and waits for the save it starts; hands back the message,
    // "<failed> " before it when the save did not succeed.
    static QString submit(Screen &screen)
    {
        QSignalSpy saved(screen.store.get(), &ServerStore::saveFinished);
        if (!press(screen.editor))
            return QStringLiteral("<refused>");
        return waitSaved(saved);
    }

    // The message of the save that `saved` (a spy on saveFinished) is waiting for.
    static QString waitSaved(QSignalSpy &saved)
    {
        if (saved.isEmpty() && !saved.wait(10000))
            return QStringLiteral("<no save>");
        const auto outcome = saved.last().at(0).value<Outcome>();
        const QString message = saved.last().at(1).toString();
        return outcome == Outcome::Ok ? message : QStringLiteral("<failed> ") + message;
    }

    static QStringList names(const ServerStore &store) { return names(store.records()); }
    static QStringList names(const Screen &screen) { return names(*screen.store); }
    static QStringList names(const QList<SSHConfigPtr> &records)
    {
        QStringList out;
        for (const auto &c : records)
            out << c->name;
        return out;
    }

    static SSHConfigPtr record(const QString &name, const QString &jumpHost = {})
    {
        return std::make_shared<const SSHConfig>(name, name + ".host", "u", QString(), 22,
                                                 SSHConfig::Auth::Password, QString(), QString(), jumpHost);
    }
    // Adds records to the store and waits for the save.
    static void add(Screen &screen, const QList<SSHConfigPtr> &records)
    {
        QSignalSpy saved(screen.store.get(), &ServerStore::saveFinished);
        screen->append(records);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
    }

    static QString storedPassword(const QString &user, const QString &host, qint64 port)
    {
        return waitForTask(SecretStore::readPassword(user, host, port)).value_or(QStringLiteral("<none>"));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("TABULO_PRIVATE_KEYRING") != QLatin1String("1"))
            QFAIL("run through scripts/with-keyring.sh: this test writes secrets");
        qputenv("HOME", m_home.path().toUtf8());
        QCOMPARE(FileUtils::home(), m_home.path());
    }
    void init()
    {
        // A choice of servers made by the last test may still be on its way to the disk.
        QVERIFY(StorageThread::pool().waitForDone(10000));
        QFile::remove(FileUtils::dataDirectory()); // a test may have put a file in its way
        QDir(FileUtils::dataDirectory()).removeRecursively();
    }

    void opensEmptyWithoutAFile()
    {
        auto vm = open();
        QCOMPARE(vm->store->count(), 0);
        QCOMPARE(vm->editor.name(), QString());
        QCOMPARE(vm->editor.port(), QStringLiteral("22")); // as Clear leaves it: every opening alike
        QVERIFY(!vm->editor.editing());
        QCOMPARE(vm->editor.editingIndex(), -1);
        QVERIFY(!QFile::exists(configPath()));
    }

    // The history screen's delete steps (unmark, then save and report) when the history file
    // cannot be written: told with "✗", and the favourite stays removed in memory. Here
    // because it shares the notice checks of this file; first, while no notice is queued.
    void failedFavoriteDeletionIsTold()
    {
        auto *notices = NoticeQueue::instance();
        QVERIFY(!notices->showing());
        CommandViewModel vm(nullptr);
        waitForTask(vm.init());
        vm.toggleFavoriteOf("uptime");
        waitForTask(vm.saveHistory());
        QCOMPARE(vm.favorites(), QStringList{"uptime"});

        QVERIFY(QDir(FileUtils::dataDirectory()).removeRecursively());
        writeBytes(FileUtils::dataDirectory(), "not a directory");
        QSignalSpy changed(&vm, &CommandViewModel::changed);
        vm.toggleFavoriteOf("uptime");
        vm.saveHistoryAndReport();
        QTRY_VERIFY(notices->showing());
        QVERIFY2(notices->current().startsWith(QStringLiteral("✗ ")), qPrintable(notices->current()));
        QVERIFY2(notices->current().contains(FileUtils::dataDirectory()), qPrintable(notices->current()));
        QVERIFY(vm.favorites().isEmpty());
        QCOMPARE(changed.size(), 0);
    }

    // The store outlives the screen: a save that completes while the screen is open is
    // confirmed, one that completes after it has closed shows nothing, and a failed one is
    // told either way.
    void savesOutliveTheScreen()
    {
        auto *notices = NoticeQueue::instance();
        QTRY_VERIFY_WITH_TIMEOUT(!notices->showing(), 15000);
        QVERIFY(notices->waiting().isEmpty());
        // By "<severity>: <text>", of the notice shown and those waiting.
        const auto told = [](const QString &start) {
            const QStringList all = pendingNotices();
            return std::any_of(all.begin(), all.end(), [&](const QString &n) { return n.startsWith(start); });
        };
        ServerStore store(nullptr);
        ServerEditor editor(&store);
        store.open();
        QTRY_VERIFY(store.loaded());
        QSignalSpy saved(&store, &ServerStore::saveFinished);
        fill(editor, "web", "h", "u", "", "");
        QVERIFY(editor.addOrUpdateConfig());
        store.close();
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QVERIFY(!notices->showing());

        store.open();
        saved.clear();
        fill(editor, "db", "h2", "u", "", "");
        QVERIFY(editor.addOrUpdateConfig());
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QVERIFY(told(QStringLiteral("Info: SSH Config Saved")));
        store.close();

        QVERIFY(QFile::remove(configPath()));
        writeBytes(configPath() + "/x", "in the way"); // a directory where the file goes
        saved.clear();
        store.remove(0);
        QVERIFY(waitSaved(saved).startsWith(QStringLiteral("<failed> SSH Config not saved: ")));
        QVERIFY(told(QStringLiteral("Failure: SSH Config not saved: ")));
        QVERIFY(QDir(configPath()).removeRecursively());
    }

    void createSavesFileAndKeyringAndReopens()
    {
        {
            auto vm = open();
            fill(vm->editor, "web", "10.0.0.5", "ann", "s3cret pw \"x\"", "2222");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
            fill(vm->editor, "  ", "db.local", "root", "", "");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));

            QCOMPARE(vm->store->count(), 2);
            QCOMPARE(vm->store->data(vm->store->index(0), ServerStore::SubtitleRole).toString(),
                     QStringLiteral("ann@10.0.0.5:2222"));
            QCOMPARE(vm->store->data(vm->store->index(1), ServerStore::NameRole).toString(),
                     QStringLiteral("  "));
            // The form is cleared as Clear does.
            QCOMPARE(vm->editor.name(), QString());
            QCOMPARE(vm->editor.password(), QString());
            QCOMPARE(vm->editor.port(), QStringLiteral("22"));
        }
        QCOMPARE(readBytes(configPath()),
                 QByteArray(R"([{"name":"web","host":"10.0.0.5","username":"ann","port":2222},)"
                            R"({"name":"  ","host":"db.local","username":"root","port":22}])"));
        QCOMPARE(storedPassword("ann", "10.0.0.5", 2222), QStringLiteral("s3cret pw \"x\""));
        QVERIFY(filesContaining(m_home.path(), "s3cret").isEmpty());

        auto reopened = open();
        QCOMPARE(names(*reopened), (QStringList{"web", "  "}));
        QCOMPARE(reopened->store->records().at(0)->password, QStringLiteral("s3cret pw \"x\""));
        QCOMPARE(reopened->store->records().at(0)->port, 2222);
        QCOMPARE(reopened->editor.name(), QString());
        QVERIFY(!reopened->editor.editing());
    }

    void keyFileCheck_data()
    {
        QTest::addColumn<QString>("identityFile"); // {home} replaced
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty") << ""
                               << "Required";
        QTest::newRow("blanks") << "  "
                                << "Required";
        QTest::newRow("missing") << "{home}/nothing"
                                 << "Cannot read";
        QTest::newRow("a folder") << "{home}"
                                  << "Cannot read";
        // Opening it for reading would wait for a writer that never comes.
        QTest::newRow("a FIFO") << "{home}/.ssh/fifo"
                                << "Cannot read";
        QTest::newRow("readable, ~ expanded") << "~/.ssh/id_test"
                                              << "";
    }

    void keyFileCheck()
    {
        QFETCH(QString, identityFile);
        QFETCH(QString, problem);
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        writeBytes(m_home.filePath(".ssh/id_test"), "not checked for being a key");
        const QString fifo = m_home.filePath(".ssh/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Later tests read every file of the home folder.
        const auto removeFifo = qScopeGuard([&fifo] { QFile::remove(fifo); });
        auto vm = open();
        fill(vm->editor, "k", "10.0.0.9", "ann", "", "22");
        vm->editor.setAuth(int(SSHConfig::Auth::Key));
        vm->editor.setIdentityFile(identityFile.replace("{home}", m_home.path()));
        QCOMPARE(press(vm->editor), problem.isEmpty());
        QCOMPARE(vm->editor.identityFileProblem(), problem);
        QCOMPARE(vm->store->count(), problem.isEmpty() ? 1 : 0);
    }

    // The key file is looked at off the GUI thread: a second press meanwhile (a double
    // click) must not store the record twice, and typing meanwhile drops the press.
    void pressWhileTheKeyFileIsChecked()
    {
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        writeBytes(m_home.filePath(".ssh/id_test"), "key");
        auto vm = open();
        fill(vm->editor, "k", "10.0.0.9", "ann", "", "22");
        vm->editor.setAuth(int(SSHConfig::Auth::Key));
        vm->editor.setIdentityFile("~/.ssh/id_test");
        QSignalSpy submitted(&vm->editor, &ServerEditor::submitted);
        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        // The storage thread waits at a gate, so that the check is still out at the second press.
        auto gate = std::make_shared<QSemaphore>();
        auto holdStorageThread = [&gate] {
            (void)QtConcurrent::run(&StorageThread::pool(), [gate] { gate->acquire(); });
        };
        holdStorageThread();
        QVERIFY(vm->editor.addOrUpdateConfig());
        QVERIFY(!vm->editor.addOrUpdateConfig());
        gate->release();
        QTRY_COMPARE(submitted.size(), 2);
        QCOMPARE(submitted.at(0).at(0).toBool(), false); // the second press, refused at once
        QCOMPARE(submitted.at(1).at(0).toBool(), true);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), QStringList{"k"});

        fill(vm->editor, "k2", "10.0.0.9", "bob", "", "22");
        vm->editor.setAuth(int(SSHConfig::Auth::Key));
        vm->editor.setIdentityFile("~/.ssh/id_test");
        submitted.clear();
        holdStorageThread();
        QVERIFY(vm->editor.addOrUpdateConfig());
        vm->editor.setName("k3");
        gate->release();
        QTRY_COMPARE(submitted.size(), 1);
        QCOMPARE(submitted.at(0).at(0).toBool(), false);
        QCOMPARE(vm->store->count(), 1);
        QCOMPARE(vm->editor.name(), QStringLiteral("k3")); // the form is left as typed
    }

    // A key record: the hidden password is not kept, the passphrase goes to the keyring, the
    // file holds the method and the path as typed; editing brings all of it back.
    void keyRecordRoundTrip()
    {
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        writeBytes(m_home.filePath(".ssh/id_test"), "key");
        {
            auto vm = open();
            fill(vm->editor, "k", "10.0.0.9", "ann", "typed before switching", "2200");
            vm->editor.setAuth(int(SSHConfig::Auth::Key));
            QVERIFY(!vm->editor.passwordShown());
            vm->editor.setIdentityFile("~/.ssh/id_test");
            vm->editor.setPassphrase("pass phrase");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
            QCOMPARE(vm->editor.auth(), int(SSHConfig::Auth::Password)); // cleared form
        }
        QCOMPARE(readBytes(configPath()),
                 QByteArray(R"([{"name":"k","host":"10.0.0.9","username":"ann","port":2200,)"
                            R"("auth":"key","identityFile":"~/.ssh/id_test"}])"));
        // The store keeps an empty password as for any record without one.
        QCOMPARE(storedPassword("ann", "10.0.0.9", 2200), QString());
        QVERIFY(filesContaining(m_home.path(), "typed before").isEmpty());
        QVERIFY(filesContaining(m_home.path(), "pass phrase").isEmpty());

        auto reopened = open();
        reopened->editor.loadToForm(0);
        QCOMPARE(reopened->editor.auth(), int(SSHConfig::Auth::Key));
        QCOMPARE(reopened->editor.identityFile(), QStringLiteral("~/.ssh/id_test"));
        QCOMPARE(reopened->editor.passphrase(), QStringLiteral("pass phrase"));
        QCOMPARE(reopened->store->data(reopened->store->index(0), ServerStore::AuthRole).toString(),
                 QStringLiteral("Key file"));
    }

    // Concrete hosts of ~/.ssh/config are offered; one already stored (same user, host and
    // port) is marked and never added twice, also when picked twice.
    void importFromSshConfig()
    {
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        writeBytes(m_home.filePath(".ssh/config"), "Host web\n  HostName 10.0.0.5\n  User ann\n  Port 2222\n"
                                                   "Host db\n  HostName 10.0.0.6\n  User bob\n"
                                                   "  IdentityFile ~/.ssh/id_db\n"
                                                   "Host *.internal\n  User carol\n"
                                                   "Match host x\n  User dave\n");
        auto vm = open();
        fill(vm->editor, "mine", "10.0.0.5", "ann", "pw", "2222");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));

        QSignalSpy changed(&vm->importer, &ServerImport::changed);
        vm->importer.load();
        QTRY_VERIFY(!vm->importer.loading());
        QCOMPARE(vm->importer.hosts().size(), 2); // the pattern is no host
        const QVariantMap web = vm->importer.hosts().at(0).toMap();
        const QVariantMap db = vm->importer.hosts().at(1).toMap();
        QCOMPARE(web.value("alias").toString(), QStringLiteral("web"));
        QVERIFY(web.value("present").toBool());
        QVERIFY(!db.value("present").toBool());
        QCOMPARE(db.value("identityFile").toString(), m_home.filePath(".ssh/id_db"));
        QVERIFY(!vm->importer.notes().isEmpty()); // the Match block

        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        QCOMPARE(vm->importer.addChosen({0, 1, 1}), 1);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), (QStringList{"mine", "db"}));
        const SSHConfig &added = *vm->store->records().at(1);
        QCOMPARE(added.auth, SSHConfig::Auth::Key);
        QCOMPARE(added.username, QStringLiteral("bob"));
        QCOMPARE(added.port, 22);
        QVERIFY(vm->importer.hosts().at(1).toMap().value("present").toBool());
        QCOMPARE(vm->importer.addChosen({1}), 0);
        QCOMPARE(vm->store->count(), 2);
    }

    void requiredFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("nameMissing");
        QTest::addColumn<bool>("hostMissing");
        QTest::addColumn<bool>("userMissing");
        QTest::newRow("host empty") << "a"
                                    << ""
                                    << "u" << false << true << false;
        QTest::newRow("all empty") << ""
                                   << ""
                                   << "" << true << true << true;
        QTest::newRow("name and user empty") << ""
                                             << "h"
                                             << "" << true << false << true;
    }
    void requiredFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, user);
        auto vm = open();
        fill(vm->editor, name, host, user, "pw", "2200");
        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        QVERIFY(!vm->editor.addOrUpdateConfig());
        QTEST(vm->editor.nameMissing(), "nameMissing");
        QTEST(vm->editor.hostMissing(), "hostMissing");
        QTEST(vm->editor.usernameMissing(), "userMissing");
        // Nothing added, nothing saved, and what was typed stays.
        QCOMPARE(vm->store->count(), 0);
        QCOMPARE(vm->editor.host(), host);
        QCOMPARE(vm->editor.port(), QStringLiteral("2200"));
        QTest::qWait(50);
        QCOMPARE(saved.size(), 0);
        QVERIFY(!QFile::exists(configPath()));

        // The messages go once the form is filled and pressed again.
        fill(vm->editor, "n", "h", "u", "", "");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QVERIFY(!vm->editor.nameMissing() && !vm->editor.hostMissing() && !vm->editor.usernameMissing());
    }

    // A control character in the name, host or user is refused in the form, next to its
    // field; a record from a file that holds one is listed with it escaped, on one line.
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("shownSubtitle");
        QTest::newRow("line break in the name") << "web\nprod"
                                                << "h"
                                                << "u"
                                                << "web\\nprod"
                                                << "u@h:22";
        QTest::newRow("tab and carriage return in the host") << "web"
                                                             << "h\tx\r"
                                                             << "u"
                                                             << "web"
                                                             << "u@h\\tx\\r:22";
        QTest::newRow("escape, DEL and a C1 control in the user")
            << "web"
            << "h" << QStringLiteral("\x1b[2Ju\x7f\u0085") << "web"
            << "\\x1B[2Ju\\x7F\\x85@h:22";
    }
    void controlCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, shownName);
        QFETCH(QString, shownSubtitle);
        {
            auto vm = open();
            fill(vm->editor, name, host, user, "", "22");
            QVERIFY(!press(vm->editor));
            const QString refused = QStringLiteral("No line breaks, tabs or other control characters");
            QCOMPARE(vm->editor.nameProblem(), name.contains(QChar(10)) ? refused : QString());
            QCOMPARE(vm->editor.hostProblem(), host != "h" ? refused : QString());
            QCOMPARE(vm->editor.usernameProblem(), user != "u" ? refused : QString());
            QCOMPARE(vm->store->count(), 0);
            QVERIFY(!QFile::exists(configPath()));
            vm->editor.clearForm();
            QCOMPARE(vm->editor.nameProblem() + vm->editor.hostProblem() + vm->editor.usernameProblem(),
                     QString());
        }
        // The same record written by hand into the file.
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        record["name"] = name.toStdString();
        record["host"] = host.toStdString();
        record["username"] = user.toStdString();
        record["port"] = 22;
        writeBytes(configPath(), QByteArray::fromStdString(nlohmann::ordered_json::array({record}).dump()));
        auto vm = open();
        QCOMPARE(vm->store->count(), 1);
        QCOMPARE(vm->store->data(vm->store->index(0), ServerStore::NameRole).toString(), shownName);
        QCOMPARE(vm->store->data(vm->store->index(0), ServerStore::SubtitleRole).toString(), shownSubtitle);
        QCOMPARE(vm->store->records().at(0)->name, name); // the record itself is as stored
    }

    void portText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("port");
        QTest::newRow("empty") << "" << qint64(22);
        QTest::newRow("letters") << "abc" << qint64(22);
        QTest::newRow("blanks around") << "  2222 " << qint64(2222);
        QTest::newRow("negative kept") << "-1" << qint64(-1);
        QTest::newRow("hex") << "0x50" << qint64(80);
        QTest::newRow("plus sign") << "+8022" << qint64(8022);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("out of range kept") << "70000" << qint64(70000);
        QTest::newRow("too big for 64 bits") << "9223372036854775808" << qint64(22);
        QTest::newRow("largest") << "9223372036854775807" << qint64(9223372036854775807);
        QTest::newRow("trailing junk") << "22a" << qint64(22);
        QTest::newRow("inner blank") << "2 2" << qint64(22);
        QTest::newRow("bare prefix") << "0x" << qint64(22);
        QTest::newRow("fraction") << "22.0" << qint64(22);
    }
    void portText()
    {
        QFETCH(QString, text);
        QFETCH(qint64, port);
        auto vm = open();
        fill(vm->editor, "n", "h", "u", "", text);
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(vm->store->records().at(0)->port, port);
        QVERIFY(readBytes(configPath()).endsWith(",\"port\":" + QByteArray::number(port) + "}]"));
    }

    void editUpdateAndClear()
    {
        auto vm = open();
        for (const char *n : {"a", "b", "c"}) {
            fill(vm->editor, n, QString(n) + ".host", "u", QString("pw-") + n, "");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        }
        const SSHConfigPtr first = vm->store->records().at(0);

        vm->editor.loadToForm(1);
        QCOMPARE(vm->editor.name(), QStringLiteral("b"));
        QCOMPARE(vm->editor.host(), QStringLiteral("b.host"));
        QCOMPARE(vm->editor.username(), QStringLiteral("u"));
        QCOMPARE(vm->editor.password(), QStringLiteral("pw-b"));
        QCOMPARE(vm->editor.port(), QStringLiteral("22"));
        QCOMPARE(vm->editor.editingIndex(), 1);

        // Edit on another entry while editing: the form follows, and Update replaces that one.
        vm->editor.loadToForm(2);
        QCOMPARE(vm->editor.name(), QStringLiteral("c"));
        vm->editor.setName("c2");
        vm->editor.setPort("0x16");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), (QStringList{"a", "b", "c2"}));
        QCOMPARE(vm->store->records().at(2)->port, 22);
        QCOMPARE(vm->store->records().at(2)->password, QStringLiteral("pw-c"));
        QVERIFY(vm->store->records().at(0) == first); // untouched records are the same objects
        QVERIFY(!vm->editor.editing());
        QCOMPARE(vm->editor.name(), QString());
        QCOMPARE(vm->editor.port(), QStringLiteral("22"));
        QVERIFY(
            readBytes(configPath()).contains(R"({"name":"c2","host":"c.host","username":"u","port":22}])"));

        // Edit, then Clear: nothing stored changes.
        vm->editor.loadToForm(0);
        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        vm->editor.clearForm();
        QCOMPARE(vm->editor.name(), QString());
        QCOMPARE(vm->editor.host(), QString());
        QCOMPARE(vm->editor.username(), QString());
        QCOMPARE(vm->editor.password(), QString());
        QCOMPARE(vm->editor.port(), QStringLiteral("22"));
        QVERIFY(!vm->editor.editing());
        QTest::qWait(50);
        QCOMPARE(saved.size(), 0);

        // Rows that do not exist are ignored.
        vm->editor.loadToForm(3);
        vm->editor.loadToForm(-1);
        vm->store->remove(3);
        QVERIFY(!vm->editor.editing());
        QCOMPARE(vm->store->count(), 3);
        QVERIFY(!vm->store->record(3));
        QVERIFY(!vm->store->record(-1));
    }

    // Where the editing goes when a record is deleted, and what Update then writes.
    void deleteWhileEditing_data()
    {
        QTest::addColumn<int>("edited");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("editingAfter");
        QTest::addColumn<QStringList>("afterUpdate");
        QTest::newRow("earlier record") << 2 << 0 << 1 << QStringList{"b", "X"};
        QTest::newRow("later record") << 0 << 2 << 0 << QStringList{"X", "b"};
        QTest::newRow("the edited one") << 1 << 1 << -1 << QStringList{"a", "c", "X"};
        QTest::newRow("the edited last one") << 2 << 2 << -1 << QStringList{"a", "b", "X"};
    }
    void deleteWhileEditing()
    {
        QFETCH(int, edited);
        QFETCH(int, deleted);
        QFETCH(int, editingAfter);
        QFETCH(QStringList, afterUpdate);
        auto vm = open();
        for (const char *n : {"a", "b", "c"}) {
            fill(vm->editor, n, "h", "u", "", "");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        }
        vm->editor.loadToForm(edited);
        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        vm->store->remove(deleted);
        QCOMPARE(vm->editor.editingIndex(), editingAfter);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        // What was typed stays in the form in every case.
        QCOMPARE(vm->editor.host(), QStringLiteral("h"));

        vm->editor.setName("X");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), afterUpdate);
        QCOMPARE(names(*open()), afterUpdate);
    }

    void deletingTheOnlyRecordLeavesAnEmptyArray()
    {
        auto vm = open();
        fill(vm->editor, "only", "h", "u", "pw", "");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        vm->store->remove(0);
        QCOMPARE(vm->store->count(), 0);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(readBytes(configPath()), QByteArray("[]"));
    }

    // Connect hands the stored record to the window, whatever is typed in the form; a chosen
    // server then follows its record: an edit reaches the next run, a deletion takes it out
    // of the selection with a notice, and another record's edit changes nothing.
    void chosenServersFollowTheirRecords()
    {
        auto vm = open();
        for (const char *n : {"web", "db"}) {
            fill(vm->editor, n, QString(n) + ".host", "u", "pw", "2022");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        }
        CommandViewModel home(nullptr, vm->store.get());
        waitForTask(home.init());
        QStringList passwords;
        home.setRemoteRun([&passwords](SSHConfig config, QString, RunOptions) -> QCoro::Task<SSHRunResult> {
            passwords << config.name + '=' + config.password;
            SSHRunResult result;
            result.end = SSHRunResult::End::Completed;
            co_return result;
        });
        home.setLogWrite([](QString) -> QCoro::Task<> { co_return; });
        home.setCommandText("true");

        vm->editor.loadToForm(0);
        vm->editor.setName("typed");
        QSignalSpy selection(home.servers(), &ServerStore::selectionChanged);
        QVERIFY(home.isLocal());
        vm->store->chooseRow(0);
        QCOMPARE(home.servers()->selectedConfigName(), QStringLiteral("web"));
        QVERIFY(!home.isLocal()); // choosing where to run is choosing to run there
        QCOMPARE(selection.size(), 1);

        vm->editor.setPassword("new");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(home.servers()->selectedConfigName(), QStringLiteral("typed"));
        QCOMPARE(selection.size(), 2);
        waitForTask(home.executeCommand());
        QCOMPARE(passwords, QStringList{"typed=new"});

        vm->editor.loadToForm(1);
        vm->editor.setName("db2");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(selection.size(), 2);

        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        vm->store->remove(0);
        QVERIFY(!home.servers()->hasSelectedConfig());
        QCOMPARE(selection.size(), 3);
        const QString notice = QStringLiteral("Server typed deleted: no server is selected");
        QVERIFY(NoticeQueue::instance()->current() == notice ||
                NoticeQueue::instance()->waiting().contains(notice));
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
    }

    // The checked rows start, at each opening, from the selection when it holds several
    // servers; "Run on N servers" makes them the selection in the list's order.
    void checkedRowsAndTheSelection()
    {
        auto vm = open();
        for (const char *n : {"a", "b", "c"}) {
            fill(vm->editor, n, "h", n, "", "");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        }
        ServerStore &store = *vm->store;
        const auto checkedRows = [&store] {
            QList<int> rows;
            for (int row = 0; row < store.rowCount(); ++row) {
                if (store.data(store.index(row), ServerStore::CheckedRole).toBool())
                    rows << row;
            }
            return rows;
        };
        store.setChecked(2, true);
        store.setChecked(0, true);
        store.setChecked(0, true);
        store.setChecked(7, true);
        QCOMPARE(store.checkedCount(), 2);
        QSignalSpy selection(&store, &ServerStore::selectionChanged);
        store.chooseChecked();
        QCOMPARE(selection.size(), 1);
        QCOMPARE(selection.at(0).at(0).toBool(), true);
        QCOMPARE(names(store.selection()), (QStringList{"a", "c"}));

        store.setChecked(2, false);
        store.close();
        store.open();
        QCOMPARE(checkedRows(), (QList<int>{0, 2}));
        store.chooseRow(1);
        store.close();
        store.open(); // one selected server is not shown checked
        QCOMPARE(checkedRows(), QList<int>{});
        QCOMPARE(store.checkedCount(), 0);
    }

    // A save that fails says so and why, keeps the list on screen, and the next save that
    // succeeds writes the whole of it.
    void failedSaveIsTold()
    {
        auto vm = open();
        QVERIFY(QDir().mkpath(m_home.path()));
        writeBytes(FileUtils::dataDirectory(), "not a directory"); // the data directory is a file
        fill(vm->editor, "web", "h", "ann", "topsecret-pw", "");
        const QString notice = submit(*vm);
        QVERIFY2(notice.startsWith(QStringLiteral("<failed> SSH Config not saved: ")), qPrintable(notice));
        QVERIFY2(notice.contains(FileUtils::dataDirectory()), qPrintable(notice));
        QVERIFY(!notice.contains("topsecret"));
        QCOMPARE(names(*vm), QStringList{"web"});

        QVERIFY(QFile::remove(FileUtils::dataDirectory()));
        fill(vm->editor, "db", "h2", "bob", "", "");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*open()), (QStringList{"web", "db"}));
        QVERIFY(filesContaining(m_home.path(), "topsecret").isEmpty());
    }

    // A server file from before groups loads as it was, and saving writes it back byte for
    // byte; a group wraps the same records, and without groups the file is as before again.
    void fileWithoutGroupsIsKeptAsItWas()
    {
        const QByteArray before =
            readBytes(QStringLiteral(TABULO_FIXTURE_DIR "/ssh_config_before_groups.json"));
        QVERIFY(!before.isEmpty());
        writeBytes(configPath(), before);
        auto vm = open();
        QCOMPARE(names(*vm), (QStringList{"web", "agent", "ключ \"k\""}));
        QVERIFY(vm->store->groups().isEmpty());
        vm->editor.loadToForm(1);
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(readBytes(configPath()), before);

        QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
        QCOMPARE(vm->store->saveGroup({}, "all", {"web", "agent"}), QString());
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(readBytes(configPath()),
                 "{\"servers\":" + before +
                     ",\"groups\":[{\"name\":\"all\",\"members\":[\"web\",\"agent\"]}]}");
        QCOMPARE(names(*open()), names(*vm));
        saved.clear();
        vm->store->removeGroup("all");
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(readBytes(configPath()), before);
    }

    // Groups and the chosen servers are there again at the next start. Groups follow renames
    // and deletions of their records; a stored choice that names a server no longer saved
    // leaves it out, and a broken one is no choice.
    void groupsAndSelectionSurviveARestart()
    {
        {
            auto vm = open();
            add(*vm, {record("web1"), record("web2"), record("db")});
            QCOMPARE(vm->store->saveGroup({}, "  ", {"web1"}), QStringLiteral("A group needs a name"));
            QCOMPARE(vm->store->saveGroup({}, "web", {"nothing"}),
                     QStringLiteral("A group needs at least one server"));
            QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
            QCOMPARE(vm->store->saveGroup({}, "web", {"web1", "web2"}), QString());
            QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
            QCOMPARE(vm->store->saveGroup({}, "web", {"db"}), QStringLiteral("Another group is named web"));
            QSignalSpy chosen(vm->store.get(), &ServerStore::selectionChanged);
            vm->store->chooseGroup("web");
            QCOMPARE(chosen.size(), 1);
            QVERIFY(chosen.first().at(0).toBool());
            QCOMPARE(names(vm->store->selection()), (QStringList{"web1", "web2"}));
        }
        {
            auto vm = open();
            QCOMPARE(vm->store->groups(), (QList<SavedGroup>{{"web", {"web1", "web2"}}}));
            QCOMPARE(vm->store->selectedGroup(), QStringLiteral("web"));
            QCOMPARE(names(vm->store->selection()), (QStringList{"web1", "web2"}));
            vm->editor.loadToForm(1);
            vm->editor.setName("web3");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
            QCOMPARE(vm->store->groups(), (QList<SavedGroup>{{"web", {"web1", "web3"}}}));
            QCOMPARE(names(vm->store->selection()), (QStringList{"web1", "web3"}));
            QSignalSpy saved(vm->store.get(), &ServerStore::saveFinished);
            vm->store->remove(0);
            QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
            QCOMPARE(vm->store->groups(), (QList<SavedGroup>{{"web", {"web3"}}}));
        }
        {
            auto vm = open();
            QCOMPARE(vm->store->groups(), (QList<SavedGroup>{{"web", {"web3"}}}));
            QCOMPARE(names(vm->store->selection()), QStringList{"web3"});
            vm->store->chooseRow(1);
            QCOMPARE(vm->store->selectedGroup(), QString());
        }
        const QString selectionPath = FileUtils::getSelectionFilePath();
        const QByteArray db = R"({"name":"db","host":"db.host","username":"u","port":22})";
        QTRY_COMPARE(readBytes(selectionPath), "{\"servers\":[" + db + "]}");
        QCOMPARE(names(open()->store->selection()), QStringList{"db"});

        const QByteArray ghost = R"({"name":"ghost","host":"db.host","username":"u","port":22})";
        writeBytes(selectionPath, "{\"servers\":[" + ghost + "," + db + "]}");
        QCOMPARE(names(open()->store->selection()), QStringList{"db"});
        for (const QByteArray &unusable : {QByteArray(R"({"group":"gone"})"), QByteArray("{\"servers\":[1]}"),
                                           QByteArray("[\"db\"]"), QByteArray("\xff")}) {
            writeBytes(selectionPath, unusable);
            QVERIFY2(open()->store->selection().isEmpty(), unusable.constData());
        }
    }

    // The form refuses a jump host that is the record itself, is not saved, names two
    // records, or closes a loop; a good one is stored with the record.
    void jumpHostInTheForm_data()
    {
        QTest::addColumn<int>("row"); // the record edited; -1: a new one
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("jumpHost");
        QTest::addColumn<QString>("problem");
        QTest::newRow("direct") << -1 << "web"
                                << ""
                                << "";
        QTest::newRow("through the bastion") << -1 << "web"
                                             << "bastion"
                                             << "";
        QTest::newRow("through a chain") << -1 << "web"
                                         << "inner"
                                         << "";
        QTest::newRow("itself") << -1 << "web"
                                << "web"
                                << "A server cannot be its own jump host";
        QTest::newRow("not saved") << -1 << "web"
                                   << "gone"
                                   << "The jump host \"gone\" is not a saved server";
        QTest::newRow("two records of that name")
            << -1 << "web"
            << "twin"
            << "The jump host name \"twin\" names several saved servers";
        QTest::newRow("loop") << 0 << "bastion"
                              << "inner"
                              << "Jump hosts form a loop: bastion → inner → bastion";
        QTest::newRow("loop after a rename") << 1 << "gate"
                                             << "bastion"
                                             << "";
    }
    void jumpHostInTheForm()
    {
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QString, jumpHost);
        QFETCH(QString, problem);
        auto vm = open();
        add(*vm, {record("bastion"), record("inner", "bastion"), record("twin"), record("twin")});
        if (row >= 0)
            vm->editor.loadToForm(row);
        else
            fill(vm->editor, name, "h", "u", "pw", "22");
        vm->editor.setName(name);
        vm->editor.setJumpHost(jumpHost);
        const bool stored = press(vm->editor);
        QCOMPARE(vm->editor.jumpHostProblem(), problem);
        QCOMPARE(stored, problem.isEmpty());
        if (stored)
            QCOMPARE(vm->store->records().at(row >= 0 ? row : vm->store->count() - 1)->jumpHost, jumpHost);
    }

    // A renamed jump host takes the records that go through it along; a deleted one leaves
    // them with the reason, which their next run fails with.
    void jumpHostFollowsItsRecord()
    {
        auto vm = open();
        add(*vm, {record("bastion"), record("inner", "bastion")});
        vm->store->chooseRow(1);
        QCOMPARE(vm->store->selection().first()->jumpVia->name, QStringLiteral("bastion"));
        vm->editor.loadToForm(0);
        vm->editor.setName("gate");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(vm->store->records().at(1)->jumpHost, QStringLiteral("gate"));
        QCOMPARE(vm->store->selection().first()->jumpVia->name, QStringLiteral("gate"));
        QCOMPARE(vm->store->data(vm->store->index(1), ServerStore::SubtitleRole).toString(),
                 QStringLiteral("u@inner.host:22 via gate"));

        vm->store->remove(0);
        const SSHConfig &orphan = *vm->store->selection().first();
        QVERIFY(!orphan.jumpVia);
        const QString reason = QStringLiteral("The jump host \"gate\" is not a saved server");
        QCOMPARE(orphan.jumpProblem, reason);
        const SSHRunResult run = waitForTask(SSHService(orphan).run("true", {}));
        QVERIFY(run.failed());
        QCOMPARE(run.error, reason);
    }

    // A chosen host comes with the jump host its ProxyJump names; one whose server is saved
    // already under another name is gone through by that name.
    void importBringsTheJumpHost()
    {
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        writeBytes(m_home.filePath(".ssh/config"), "Host bastion\n  HostName 10.0.0.9\n  User u\n"
                                                   "Host inner\n  HostName 10.0.0.10\n  ProxyJump bastion\n"
                                                   "Host other\n  HostName 10.0.0.11\n  ProxyJump bastion\n");
        auto vm = open();
        vm->importer.load();
        QTRY_VERIFY(!vm->importer.loading());
        QCOMPARE(vm->importer.addChosen({1}), 2);
        QCOMPARE(names(*vm), (QStringList{"inner", "bastion"}));
        QCOMPARE(vm->store->records().at(0)->jumpHost, QStringLiteral("bastion"));
        QCOMPARE(vm->store->records().at(1)->jumpHost, QString());

        vm->editor.loadToForm(1);
        vm->editor.setName("gate");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(vm->importer.addChosen({2}), 1);
        QCOMPARE(vm->store->records().at(2)->jumpHost, QStringLiteral("gate"));
    }

    // Changes made while the stored list is still loading go on top of it; saving them alone
    // would have replaced the stored servers.
    void changesBeforeLoadingKeepTheStoredList()
    {
        {
            auto vm = open();
            for (const char *n : {"a", "b"}) {
                fill(vm->editor, n, "h", n, "pw", "");
                QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
            }
        }
        // A store of the application: the screen opens before the list has been read, with
        // the passwords still to come from the keyring.
        ServerStore store(nullptr);
        ServerEditor editor(&store);
        store.open();
        QVERIFY(!store.loaded());
        QSignalSpy saved(&store, &ServerStore::saveFinished);
        fill(editor, "new", "h", "n", "", "");
        QVERIFY(editor.addOrUpdateConfig());
        editor.loadToForm(0);
        editor.setName("new2");
        QTRY_VERIFY(store.loaded());
        QCOMPARE(editor.editingIndex(), 2); // still the record it was editing
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*open()), (QStringList{"a", "b", "new"}));
        QVERIFY(editor.addOrUpdateConfig());
        QCOMPARE(names(store), (QStringList{"a", "b", "new2"}));
    }

    // A servers file that cannot be used is named at start (a notice and a line on the
    // screen) and set aside, so the user knows the servers are kept, not gone; something that
    // is not a regular file is named and left alone, and never blocks the read.
    void aDamagedServersFileIsNamed_data()
    {
        QTest::addColumn<QString>("kind"); // "file", "directory" or "fifo"
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        const QString aside = QStringLiteral("; kept as ssh_config.json.bad");
        QTest::newRow("garbage") << "file" << QByteArray("\x01garbage{")
                                 << "Servers file unreadable: not valid JSON" + aside;
        QTest::newRow("a number") << "file" << QByteArray("42")
                                  << "Servers file unreadable: not a list of servers" + aside;
        QTest::newRow("a record that is no object")
            << "file" << QByteArray(R"([{"name":"web","host":"h","username":"u","port":22},7])")
            << "Servers file unreadable: a server record is not a JSON object" + aside;
        QTest::newRow("a directory")
            << "directory" << QByteArray()
            << "Servers file unreadable: not a regular file (a directory); left as it is";
        QTest::newRow("a FIFO") << "fifo" << QByteArray()
                                << "Servers file unreadable: not a regular file (a FIFO); left as it is";
    }
    void aDamagedServersFileIsNamed()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        // A save the test before started may still be on its way (secrets first, then the file).
        QTest::qWait(200);
        QVERIFY(StorageThread::pool().waitForDone(10000));
        QDir(FileUtils::dataDirectory()).removeRecursively();
        if (kind == "file")
            writeBytes(configPath(), bytes);
        else if (kind == "directory")
            QVERIFY(QDir().mkpath(configPath()));
        else
            QVERIFY(QDir().mkpath(FileUtils::dataDirectory()) &&
                    ::mkfifo(QFile::encodeName(configPath()).constData(), 0600) == 0);

        QSignalSpy notices(NoticeQueue::instance(), &NoticeQueue::shown);
        auto vm = open(); // bounded: a read that blocked would never finish loading
        QCOMPARE(vm->store->count(), 0);
        QCOMPARE(vm->store->fileProblem(), problem);
        QVERIFY2(std::any_of(notices.begin(), notices.end(),
                             [&](const QList<QVariant> &shown) {
                                 return severityAndText(shown) == QStringLiteral("Warning: ") + problem;
                             }),
                 "no notice names the file");
        if (kind == "file") {
            QVERIFY(readBytes(configPath()) != bytes);
            QCOMPARE(readBytes(configPath() + ".bad"), bytes);
            // The next save starts a new file and keeps the damaged one where it is.
            add(*vm, {record("web")});
            QCOMPARE(readBytes(configPath() + ".bad"), bytes);
        } else {
            QCOMPARE(QFileInfo(configPath()).isDir(), kind == "directory");
            QVERIFY(!QFileInfo::exists(configPath() + ".bad"));
        }
        QFile::remove(configPath());
    }
};

QTEST_GUILESS_MAIN(TestSSHSettings)
#include "tst_ssh_settings.moc"

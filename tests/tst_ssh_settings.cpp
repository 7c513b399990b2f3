#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/ssh_settings_view_model.h"
#include "coro_wait.h"
#include "services/file_utils.h"
#include "services/secret_store.h"
#include "services/storage_thread.h"
#include "storage_test_support.h"

#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace tabulo;

// The settings screen's model against the real file and the real (private) keyring.
class TestSSHSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    static QString configPath() { return FileUtils::getSSHConfigFilePath(); }

    static std::unique_ptr<SSHSettingsViewModel> open()
    {
        auto vm = std::make_unique<SSHSettingsViewModel>();
        [&] { QTRY_VERIFY(vm->loaded()); }();
        return vm;
    }

    static void fill(SSHSettingsViewModel &vm, const QString &name, const QString &host, const QString &user,
                     const QString &password, const QString &port)
    {
        vm.setName(name);
        vm.setHost(host);
        vm.setUsername(user);
        vm.setPassword(password);
        vm.setPort(port);
    }

    // Presses the primary button and waits for the press to end (a key file is looked at
    // off the GUI thread first); hands back whether the record was stored.
    static bool press(SSHSettingsViewModel &vm)
    {
        QSignalSpy submitted(&vm, &SSHSettingsViewModel::submitted);
        vm.addOrUpdateConfig();
        if (submitted.isEmpty() && !submitted.wait(10000))
            return false;
        return submitted.first().at(0).toBool();
    }

    // Presses the primary button and waits for the save it starts; hands back the notice.
    static QString submit(SSHSettingsViewModel &vm)
    {
        QSignalSpy saved(&vm, &SSHSettingsViewModel::saveFinished);
        if (!press(vm))
            return QStringLiteral("<refused>");
        if (saved.isEmpty() && !saved.wait(10000))
            return QStringLiteral("<no save>");
        return saved.first().at(1).toString();
    }

    // The notice of the save that `saved` (a spy on saveFinished) is waiting for.
    static QString waitSaved(QSignalSpy &saved)
    {
        if (saved.isEmpty() && !saved.wait(10000))
            return QStringLiteral("<no save>");
        return saved.last().at(1).toString();
    }

    static QStringList names(const SSHSettingsViewModel &vm)
    {
        QStringList out;
        for (const auto &c : vm.configs())
            out << c->name;
        return out;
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
        QFile::remove(FileUtils::dataDirectory()); // a test may have put a file in its way
        QDir(FileUtils::dataDirectory()).removeRecursively();
    }

    void opensEmptyWithoutAFile()
    {
        auto vm = open();
        QCOMPARE(vm->count(), 0);
        QCOMPARE(vm->name(), QString());
        QCOMPARE(vm->port(), QStringLiteral("22")); // as Clear leaves it: every opening alike
        QVERIFY(!vm->editing());
        QCOMPARE(vm->editingIndex(), -1);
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

    // After the screen has closed, a finished save shows nothing, but a failed one is told.
    void savesOutliveTheScreen()
    {
        auto *notices = NoticeQueue::instance();
        QTRY_VERIFY_WITH_TIMEOUT(!notices->showing(), 15000);
        QVERIFY(notices->waiting().isEmpty());
        {
            auto vm = open();
            fill(*vm, "web", "h", "u", "", "");
            QVERIFY(vm->addOrUpdateConfig());
        }
        QTRY_COMPARE(names(*open()), QStringList{"web"});
        QVERIFY(!notices->showing());

        {
            auto vm = open();
            QVERIFY(QFile::remove(configPath()));
            writeBytes(configPath() + "/x", "in the way"); // a directory where the file goes
            vm->deleteConfig(0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(notices->showing(), 10000);
        QVERIFY2(notices->current().startsWith(QStringLiteral("✗ SSH Config not saved: ")),
                 qPrintable(notices->current()));
    }

    void createSavesFileAndKeyringAndReopens()
    {
        {
            auto vm = open();
            fill(*vm, "web", "10.0.0.5", "ann", "s3cret pw \"x\"", "2222");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
            fill(*vm, "  ", "db.local", "root", "", "");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));

            QCOMPARE(vm->count(), 2);
            QCOMPARE(vm->data(vm->index(0), SSHSettingsViewModel::SubtitleRole).toString(),
                     QStringLiteral("ann@10.0.0.5:2222"));
            QCOMPARE(vm->data(vm->index(1), SSHSettingsViewModel::NameRole).toString(), QStringLiteral("  "));
            // The form is cleared as Clear does.
            QCOMPARE(vm->name(), QString());
            QCOMPARE(vm->password(), QString());
            QCOMPARE(vm->port(), QStringLiteral("22"));
        }
        QCOMPARE(readBytes(configPath()),
                 QByteArray(R"([{"name":"web","host":"10.0.0.5","username":"ann","port":2222},)"
                            R"({"name":"  ","host":"db.local","username":"root","port":22}])"));
        QCOMPARE(storedPassword("ann", "10.0.0.5", 2222), QStringLiteral("s3cret pw \"x\""));
        QVERIFY(filesContaining(m_home.path(), "s3cret").isEmpty());

        auto reopened = open();
        QCOMPARE(names(*reopened), (QStringList{"web", "  "}));
        QCOMPARE(reopened->configs().at(0)->password, QStringLiteral("s3cret pw \"x\""));
        QCOMPARE(reopened->configs().at(0)->port, 2222);
        QCOMPARE(reopened->name(), QString());
        QVERIFY(!reopened->editing());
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
        fill(*vm, "k", "10.0.0.9", "ann", "", "22");
        vm->setAuth(int(SSHConfig::Auth::Key));
        vm->setIdentityFile(identityFile.replace("{home}", m_home.path()));
        QCOMPARE(press(*vm), problem.isEmpty());
        QCOMPARE(vm->identityFileProblem(), problem);
        QCOMPARE(vm->count(), problem.isEmpty() ? 1 : 0);
    }

    // The key file is looked at off the GUI thread: a second press meanwhile (a double
    // click) must not store the record twice, and typing meanwhile drops the press.
    void pressWhileTheKeyFileIsChecked()
    {
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        writeBytes(m_home.filePath(".ssh/id_test"), "key");
        auto vm = open();
        fill(*vm, "k", "10.0.0.9", "ann", "", "22");
        vm->setAuth(int(SSHConfig::Auth::Key));
        vm->setIdentityFile("~/.ssh/id_test");
        QSignalSpy submitted(vm.get(), &SSHSettingsViewModel::submitted);
        QSignalSpy saved(vm.get(), &SSHSettingsViewModel::saveFinished);
        // The storage thread waits at a gate, so that the check is still out at the second press.
        auto gate = std::make_shared<QSemaphore>();
        auto holdStorageThread = [&gate] {
            (void)QtConcurrent::run(&StorageThread::pool(), [gate] { gate->acquire(); });
        };
        holdStorageThread();
        QVERIFY(vm->addOrUpdateConfig());
        QVERIFY(!vm->addOrUpdateConfig());
        gate->release();
        QTRY_COMPARE(submitted.size(), 2);
        QCOMPARE(submitted.at(0).at(0).toBool(), false); // the second press, refused at once
        QCOMPARE(submitted.at(1).at(0).toBool(), true);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), QStringList{"k"});

        fill(*vm, "k2", "10.0.0.9", "bob", "", "22");
        vm->setAuth(int(SSHConfig::Auth::Key));
        vm->setIdentityFile("~/.ssh/id_test");
        submitted.clear();
        holdStorageThread();
        QVERIFY(vm->addOrUpdateConfig());
        vm->setName("k3");
        gate->release();
        QTRY_COMPARE(submitted.size(), 1);
        QCOMPARE(submitted.at(0).at(0).toBool(), false);
        QCOMPARE(vm->count(), 1);
        QCOMPARE(vm->name(), QStringLiteral("k3")); // the form is left as typed
    }

    // A key record: the hidden password is not kept, the passphrase goes to the keyring, the
    // file holds the method and the path as typed; editing brings all of it back.
    void keyRecordRoundTrip()
    {
        QVERIFY(QDir().mkpath(m_home.filePath(".ssh")));
        writeBytes(m_home.filePath(".ssh/id_test"), "key");
        {
            auto vm = open();
            fill(*vm, "k", "10.0.0.9", "ann", "typed before switching", "2200");
            vm->setAuth(int(SSHConfig::Auth::Key));
            QVERIFY(!vm->passwordShown());
            vm->setIdentityFile("~/.ssh/id_test");
            vm->setPassphrase("pass phrase");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
            QCOMPARE(vm->auth(), int(SSHConfig::Auth::Password)); // cleared form
        }
        QCOMPARE(readBytes(configPath()),
                 QByteArray(R"([{"name":"k","host":"10.0.0.9","username":"ann","port":2200,)"
                            R"("auth":"key","identityFile":"~/.ssh/id_test"}])"));
        // The store keeps an empty password as for any record without one.
        QCOMPARE(storedPassword("ann", "10.0.0.9", 2200), QString());
        QVERIFY(filesContaining(m_home.path(), "typed before").isEmpty());
        QVERIFY(filesContaining(m_home.path(), "pass phrase").isEmpty());

        auto reopened = open();
        reopened->loadToForm(0);
        QCOMPARE(reopened->auth(), int(SSHConfig::Auth::Key));
        QCOMPARE(reopened->identityFile(), QStringLiteral("~/.ssh/id_test"));
        QCOMPARE(reopened->passphrase(), QStringLiteral("pass phrase"));
        QCOMPARE(reopened->data(reopened->index(0), SSHSettingsViewModel::AuthRole).toString(),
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
        fill(*vm, "mine", "10.0.0.5", "ann", "pw", "2222");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));

        QSignalSpy changed(vm.get(), &SSHSettingsViewModel::importChanged);
        vm->loadImport();
        QTRY_VERIFY(!vm->importLoading());
        QCOMPARE(vm->importHosts().size(), 2); // the pattern is no host
        const QVariantMap web = vm->importHosts().at(0).toMap();
        const QVariantMap db = vm->importHosts().at(1).toMap();
        QCOMPARE(web.value("alias").toString(), QStringLiteral("web"));
        QVERIFY(web.value("present").toBool());
        QVERIFY(!db.value("present").toBool());
        QCOMPARE(db.value("identityFile").toString(), m_home.filePath(".ssh/id_db"));
        QVERIFY(!vm->importNotes().isEmpty()); // the Match block

        QSignalSpy saved(vm.get(), &SSHSettingsViewModel::saveFinished);
        QCOMPARE(vm->importChosen({0, 1, 1}), 1);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), (QStringList{"mine", "db"}));
        const SSHConfig &added = *vm->configs().at(1);
        QCOMPARE(added.auth, SSHConfig::Auth::Key);
        QCOMPARE(added.username, QStringLiteral("bob"));
        QCOMPARE(added.port, 22);
        QVERIFY(vm->importHosts().at(1).toMap().value("present").toBool());
        QCOMPARE(vm->importChosen({1}), 0);
        QCOMPARE(vm->count(), 2);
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
        fill(*vm, name, host, user, "pw", "2200");
        QSignalSpy saved(vm.get(), &SSHSettingsViewModel::saveFinished);
        QVERIFY(!vm->addOrUpdateConfig());
        QTEST(vm->nameMissing(), "nameMissing");
        QTEST(vm->hostMissing(), "hostMissing");
        QTEST(vm->usernameMissing(), "userMissing");
        // Nothing added, nothing saved, and what was typed stays.
        QCOMPARE(vm->count(), 0);
        QCOMPARE(vm->host(), host);
        QCOMPARE(vm->port(), QStringLiteral("2200"));
        QTest::qWait(50);
        QCOMPARE(saved.size(), 0);
        QVERIFY(!QFile::exists(configPath()));

        // The messages go once the form is filled and pressed again.
        fill(*vm, "n", "h", "u", "", "");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QVERIFY(!vm->nameMissing() && !vm->hostMissing() && !vm->usernameMissing());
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
        fill(*vm, "n", "h", "u", "", text);
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(vm->configs().at(0)->port, port);
        QVERIFY(readBytes(configPath()).endsWith(",\"port\":" + QByteArray::number(port) + "}]"));
    }

    void editUpdateAndClear()
    {
        auto vm = open();
        for (const char *n : {"a", "b", "c"}) {
            fill(*vm, n, QString(n) + ".host", "u", QString("pw-") + n, "");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        }
        const SSHConfigPtr first = vm->configs().at(0);

        vm->loadToForm(1);
        QCOMPARE(vm->name(), QStringLiteral("b"));
        QCOMPARE(vm->host(), QStringLiteral("b.host"));
        QCOMPARE(vm->username(), QStringLiteral("u"));
        QCOMPARE(vm->password(), QStringLiteral("pw-b"));
        QCOMPARE(vm->port(), QStringLiteral("22"));
        QCOMPARE(vm->editingIndex(), 1);

        // Edit on another entry while editing: the form follows, and Update replaces that one.
        vm->loadToForm(2);
        QCOMPARE(vm->name(), QStringLiteral("c"));
        vm->setName("c2");
        vm->setPort("0x16");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), (QStringList{"a", "b", "c2"}));
        QCOMPARE(vm->configs().at(2)->port, 22);
        QCOMPARE(vm->configs().at(2)->password, QStringLiteral("pw-c"));
        QVERIFY(vm->configs().at(0) == first); // untouched records are the same objects
        QVERIFY(!vm->editing());
        QCOMPARE(vm->name(), QString());
        QCOMPARE(vm->port(), QStringLiteral("22"));
        QVERIFY(
            readBytes(configPath()).contains(R"({"name":"c2","host":"c.host","username":"u","port":22}])"));

        // Edit, then Clear: nothing stored changes.
        vm->loadToForm(0);
        QSignalSpy saved(vm.get(), &SSHSettingsViewModel::saveFinished);
        vm->clearForm();
        QCOMPARE(vm->name(), QString());
        QCOMPARE(vm->host(), QString());
        QCOMPARE(vm->username(), QString());
        QCOMPARE(vm->password(), QString());
        QCOMPARE(vm->port(), QStringLiteral("22"));
        QVERIFY(!vm->editing());
        QTest::qWait(50);
        QCOMPARE(saved.size(), 0);

        // Rows that do not exist are ignored.
        vm->loadToForm(3);
        vm->loadToForm(-1);
        vm->deleteConfig(3);
        QVERIFY(!vm->editing());
        QCOMPARE(vm->count(), 3);
        QVERIFY(!vm->recordAt(3).isValid());
        QVERIFY(!vm->recordAt(-1).isValid());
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
            fill(*vm, n, "h", "u", "", "");
            QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        }
        vm->loadToForm(edited);
        QSignalSpy saved(vm.get(), &SSHSettingsViewModel::saveFinished);
        vm->deleteConfig(deleted);
        QCOMPARE(vm->editingIndex(), editingAfter);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        // What was typed stays in the form in every case.
        QCOMPARE(vm->host(), QStringLiteral("h"));

        vm->setName("X");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*vm), afterUpdate);
        QCOMPARE(names(*open()), afterUpdate);
    }

    void deletingTheOnlyRecordLeavesAnEmptyArray()
    {
        auto vm = open();
        fill(*vm, "only", "h", "u", "pw", "");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QSignalSpy saved(vm.get(), &SSHSettingsViewModel::saveFinished);
        vm->deleteConfig(0);
        QCOMPARE(vm->count(), 0);
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(readBytes(configPath()), QByteArray("[]"));
    }

    void recordAtHandsOverTheStoredRecord()
    {
        auto vm = open();
        fill(*vm, "web", "h", "u", "pw", "2022");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        // Typed but not stored: Connect hands over the stored record.
        vm->loadToForm(0);
        vm->setName("typed");
        const QVariant record = vm->recordAt(0);
        QVERIFY(record.canConvert<SSHConfigPtr>());
        QVERIFY(record.value<SSHConfigPtr>() == vm->configs().at(0));

        CommandViewModel home(nullptr);
        home.selectServer(record);
        QCOMPARE(home.selectedConfigName(), QStringLiteral("web"));
        QCOMPARE(home.selectedConfig()->password, QStringLiteral("pw"));
        // A later edit on the screen does not reach the chosen server.
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(vm->configs().at(0)->name, QStringLiteral("typed"));
        QCOMPARE(home.selectedConfigName(), QStringLiteral("web"));
    }

    // A save that fails says so and why, keeps the list on screen, and the next save that
    // succeeds writes the whole of it.
    void failedSaveIsTold()
    {
        auto vm = open();
        QVERIFY(QDir().mkpath(m_home.path()));
        writeBytes(FileUtils::dataDirectory(), "not a directory"); // the data directory is a file
        fill(*vm, "web", "h", "ann", "topsecret-pw", "");
        const QString notice = submit(*vm);
        QVERIFY2(notice.startsWith(QStringLiteral("✗ SSH Config not saved: ")), qPrintable(notice));
        QVERIFY2(notice.contains(FileUtils::dataDirectory()), qPrintable(notice));
        QVERIFY(!notice.contains("topsecret"));
        QCOMPARE(names(*vm), QStringList{"web"});

        QVERIFY(QFile::remove(FileUtils::dataDirectory()));
        fill(*vm, "db", "h2", "bob", "", "");
        QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*open()), (QStringList{"web", "db"}));
        QVERIFY(filesContaining(m_home.path(), "topsecret").isEmpty());
    }

    // Changes made while the stored list is still loading go on top of it; saving them alone
    // would have replaced the stored servers.
    void changesBeforeLoadingKeepTheStoredList()
    {
        {
            auto vm = open();
            for (const char *n : {"a", "b"}) {
                fill(*vm, n, "h", n, "pw", "");
                QCOMPARE(submit(*vm), QStringLiteral("SSH Config Saved"));
            }
        }
        SSHSettingsViewModel vm; // passwords still to come from the keyring
        QVERIFY(!vm.loaded());
        QSignalSpy saved(&vm, &SSHSettingsViewModel::saveFinished);
        fill(vm, "new", "h", "n", "", "");
        QVERIFY(vm.addOrUpdateConfig());
        vm.loadToForm(0);
        vm.setName("new2");
        QTRY_VERIFY(vm.loaded());
        QCOMPARE(vm.editingIndex(), 2); // still the record it was editing
        QCOMPARE(waitSaved(saved), QStringLiteral("SSH Config Saved"));
        QCOMPARE(names(*open()), (QStringList{"a", "b", "new"}));
        QVERIFY(vm.addOrUpdateConfig());
        QCOMPARE(names(vm), (QStringList{"a", "b", "new2"}));
    }
};

QTEST_GUILESS_MAIN(TestSSHSettings)
#include "tst_ssh_settings.moc"

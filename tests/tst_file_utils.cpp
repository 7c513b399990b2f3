/*
 * Tests how FileUtils finds the home directory, builds the data paths, formats timestamps, appends
 * to the command log and tightens file permissions. One binary plays two roles: run normally it
 * executes the test slots, and run with the print argument it writes the paths it computes to
 * standard output, which homeAndPaths reads back from a child process. The file tests work on one
 * real temporary home that main creates and stores in testHome before the first slot runs. They
 * share one data directory below it, so they depend on declaration order and on the cleanup at the
 * end of the later slots.
 */
#include "services/file_error.h"
#include "services/file_utils.h"

#include "storage_test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <ctime>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tabulo;

namespace {

// The test binary run with this argument prints what FileUtils makes of its environment
// (home() is fixed once per process, so every environment needs a process of its own).
constexpr const char *printPathsMode = "--print-paths";

// Runs in the child process. Standard output carries either seven path lines or one error line,
// since the list is complete before anything is written. The exit code tells the parent which: 0
// for paths, 3 for a FileError.
int printPaths()
{
    try {
        const QString first = FileUtils::home();
        // HOME changes after the first call, so the second home() and the file paths built after
        // it would show "/changed/later" if the environment were read again.
        qputenv("HOME", "/changed/later");
        const QStringList lines{first,
                                FileUtils::home(),
                                FileUtils::dataDirectory(),
                                FileUtils::getHistoryFilePath(),
                                FileUtils::getSSHConfigFilePath(),
                                FileUtils::getLogFilePath(),
                                FileUtils::getKnownHostsFilePath()};
        std::fputs(lines.join(QLatin1Char('\n')).toUtf8().constData(), stdout);
        return 0;
    } catch (const FileError &e) {
        std::fputs(("error: " + e.text()).toUtf8().constData(), stdout);
        return 3;
    }
}

// Takes calendar values and converts them to the offsets std::tm stores: March 2024 becomes
// tm_year 124 and tm_mon 2. Years before 1900 give a negative tm_year, for example 33 gives -1867.
// The weekday, day of the year and daylight saving fields stay zero.
std::tm makeTm(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Counts upwards from 4242 until the account lookup finds nothing, so the result does not depend
// on which accounts the machine has.
uid_t uidWithoutAccount()
{
    uid_t uid = 4242;
    while (getpwuid(uid))
        ++uid;
    return uid;
}

// Set once in main before the tests start; it stays empty in a child that prints paths.
QString testHome;

} // namespace

class TestFileUtils : public QObject
{
    Q_OBJECT

    QString logPath() const { return testHome + QStringLiteral("/.tabulo_history/commands.log"); }

private slots:
    void homeAndPaths_data()
    {
        QTest::addColumn<QStringList>("env"); // NAME=value, for the variables set
        QTest::addColumn<bool>("asAccountWithoutHome");
        QTest::addColumn<QString>("home"); // empty with `error` set: no home at all
        QTest::addColumn<QString>("error");

        // The account lookup returns storage that a later lookup may overwrite, so the home is
        // copied into a QString straight away.
        const passwd *self = getpwuid(getuid());
        QVERIFY(self && self->pw_dir);
        const QString accountHome = QFile::decodeName(self->pw_dir);

        QTest::newRow("HOME wins over USERPROFILE")
            << QStringList{"HOME=/home/ann", "USERPROFILE=C:\\Users\\ann"} << false << "/home/ann"
            << "";
        QTest::newRow("only USERPROFILE")
            << QStringList{"USERPROFILE=C:\\Users\\ann"} << false << "C:\\Users\\ann"
            << "";
        // A variable that is set but empty still counts as set: USERPROFILE is ignored and the
        // data directory becomes "/.tabulo_history".
        QTest::newRow("HOME set to the empty text: the root")
            << QStringList{"HOME=", "USERPROFILE=/elsewhere"} << false << ""
            << "";
        // Paths are plain concatenation, so this row expects "/home/ann//.tabulo_history" for the
        // data directory.
        QTest::newRow("a trailing separator doubles")
            << QStringList{"HOME=/home/ann/"} << false << "/home/ann/"
            << "";
        QTest::newRow("not normalised") << QStringList{"HOME=./x/../y"} << false << "./x/../y"
                                        << "";
        QTest::newRow("neither: the account's home") << QStringList{} << false << accountHome << "";
        QTest::newRow("neither, and no account: a clear error")
            << QStringList{} << true << ""
            << "No home directory is known: neither HOME nor USERPROFILE is set";
    }
    // Starts this same binary as a child with a controlled environment and compares what it prints
    // with the row.
    void homeAndPaths()
    {
        QFETCH(QStringList, env);
        QFETCH(bool, asAccountWithoutHome);
        QFETCH(QString, home);
        QFETCH(QString, error);

        // The rest of the environment is kept, PATH included, but both home variables are removed
        // first so that the values of whoever runs the tests cannot leak into a row.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("HOME"));
        environment.remove(QStringLiteral("USERPROFILE"));
        // Splits at the first equals sign only: the name is section 0 and the value is everything
        // after it, so "HOME=" inserts an empty value rather than leaving the variable unset.
        for (const QString &pair : env)
            environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));

        QString program = QCoreApplication::applicationFilePath();
        QStringList arguments{QString::fromLatin1(printPathsMode)};
        if (asAccountWithoutHome) {
            if (geteuid() != 0) {
                if (qEnvironmentVariableIsSet("CI"))
                    QFAIL("CI runs as root: an account without a passwd entry is needed for this row");
                QSKIP("only root can run as an account without a passwd entry");
            }
            const QString id = QString::number(uidWithoutAccount());
            // The double dash ends setpriv's own options, so the binary and its print argument are
            // passed on untouched. This must be built before program is replaced by setpriv below.
            arguments =
                QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program} + arguments;
            program = QStringLiteral("setpriv");
        }

        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(program, arguments);
        // False both when the child could not be started and when it is still running after 30
        // seconds.
        QVERIFY2(child.waitForFinished(30000), qPrintable(child.errorString()));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        if (!error.isEmpty()) {
            QCOMPARE(child.exitCode(), 3);
            QVERIFY2(output.startsWith("error: " + error), qPrintable(output));
            return;
        }
        QCOMPARE(child.exitCode(), 0);
        const QStringList expected{home,
                                   home, // later changes of the environment are not seen
                                   home + "/.tabulo_history",
                                   home + "/.tabulo_history/history.json",
                                   home + "/.tabulo_history/ssh_config.json",
                                   home + "/.tabulo_history/commands.log",
                                   home + "/.tabulo_history/known_hosts"};
        // The child joins its lines without a final line feed, so the split gives exactly seven
        // parts. Empty parts are kept, which the row with an empty home needs for its first two
        // lines.
        QCOMPARE(output.split(QLatin1Char('\n')), expected);
    }

    void formatTimestamp_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("microsecond");
        QTest::addColumn<QString>("text");

        // The fraction is shortened when the microseconds are a multiple of 1000: 120000 prints as
        // .120, while 120045 needs six digits.
        QTest::newRow("microseconds zero: three digits") << 2024 << 120000 << "2024-03-05T14:07:09.120";
        QTest::newRow("microseconds set: six digits") << 2024 << 120045 << "2024-03-05T14:07:09.120045";
        QTest::newRow("whole second") << 2024 << 0 << "2024-03-05T14:07:09.000";
        QTest::newRow("one microsecond") << 2024 << 1 << "2024-03-05T14:07:09.000001";
        QTest::newRow("last microsecond") << 2024 << 999999 << "2024-03-05T14:07:09.999999";
        QTest::newRow("small year padded") << 33 << 5000 << "0033-03-05T14:07:09.005";
        QTest::newRow("year 9999") << 9999 << 0 << "9999-03-05T14:07:09.000";
        QTest::newRow("year 10000: sign and six digits") << 10000 << 0 << "+010000-03-05T14:07:09.000";
        QTest::newRow("negative year in range") << -44 << 0 << "-0044-03-05T14:07:09.000";
        QTest::newRow("year -10000") << -10000 << 0 << "-010000-03-05T14:07:09.000";
    }
    void formatTimestamp()
    {
        QFETCH(int, year);
        QFETCH(int, microsecond);
        QFETCH(QString, text);
        QCOMPARE(FileUtils::formatTimestamp(makeTm(year, 3, 5, 14, 7, 9), microsecond), text);
        // Does not depend on the row: covers month 12, which is tm_mon 11, and zero hours and
        // minutes that must still be padded.
        QCOMPARE(FileUtils::formatTimestamp(makeTm(2001, 12, 31, 0, 0, 59), 0),
                 QString("2001-12-31T00:00:59.000"));
    }

    // In order: the first entry creates the directory and the file; later ones append.
    void appendToLog()
    {
        // Holds because the earlier slots leave the temporary home alone: the path rows run in
        // children with their own HOME. A new slot that writes there has to come after this one or
        // clean up.
        QVERIFY(!QFileInfo::exists(testHome + "/.tabulo_history"));
        // Group 1 is the time to the second, group 2 the fraction of three or six digits, group 3
        // the text. The dot does not match a line feed, so an entry is matched one line at a time.
        const QRegularExpression entry(
            QStringLiteral(R"(^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{3}|\d{6})\] (.*)$)"));

        const QDateTime before = QDateTime::currentDateTime();
        waitForTask(FileUtils::appendToLog(QStringLiteral("ls -la")));
        const QDateTime after = QDateTime::currentDateTime();
        QByteArray content = readBytes(logPath());
        QVERIFY(content.endsWith("] ls -la\n"));
        QCOMPARE(content.count('\n'), 1);
        const auto match = entry.match(QString::fromUtf8(content.chopped(1)));
        QVERIFY2(match.hasMatch(), content.constData());
        // Local wall-clock time (the zone is set far from UTC), to the second.
        const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODate);
        // The captured time has lost its fraction, so it can lie up to a second before the start:
        // with before at 09.600 and an entry at 09.700, stamp is 09.000. The upper bound needs no
        // slack, as cutting only lowers the value.
        QVERIFY2(stamp >= before.addSecs(-1) && stamp <= after, qPrintable(match.captured(1)));

        // Line feed, quotes, backslash and carriage return must reach the file unescaped, and the
        // other characters as UTF-8. The text therefore takes two lines, and only the first has a
        // timestamp.
        const QString text = QStringLiteral("Error: ✗ two\nlines \"quoted\" \\ é\r");
        waitForTask(FileUtils::appendToLog(text));
        // A null text still makes an entry, with nothing after the bracket and the space.
        waitForTask(FileUtils::appendToLog(QString()));
        const QByteArray more = readBytes(logPath());
        QVERIFY(more.startsWith(content)); // nothing already there is rewritten
        const QList<QByteArray> lines = more.mid(content.size()).split('\n');
        QCOMPARE(lines.size(), 4); // three lines, then the empty rest after the last line feed
        QVERIFY(entry.match(QString::fromUtf8(lines[0])).hasMatch());
        QVERIFY(lines[0].endsWith("] Error: \xE2\x9C\x97 two"));
        QCOMPARE(lines[1], QByteArray("lines \"quoted\" \\ \xC3\xA9\r"));
        QVERIFY(lines[2].endsWith("] "));
        QCOMPARE(lines[3], QByteArray());
        // Private whatever the umask: the log tells what was run.
        QCOMPARE(modeOf(testHome + "/.tabulo_history"), 0700);
        QCOMPARE(modeOf(logPath()), 0600);
    }

    void appendToLogErrors_data()
    {
        QTest::addColumn<bool>("directoryIsAFile");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the data directory is a file") << true << "/.tabulo_history"
                                                      << "Not a directory";
        QTest::newRow("the log is a directory") << false << "/.tabulo_history/commands.log"
                                                << "directory";
        QTest::newRow("the log is a FIFO") << false << "/.tabulo_history/commands.log"
                                           << "is not a regular file (a FIFO)";
    }
    void appendToLogErrors()
    {
        QFETCH(bool, directoryIsAFile);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        const QString dir = testHome + "/.tabulo_history";
        QDir(dir).removeRecursively();
        // Each row puts a different obstacle in place: a plain file where the directory belongs, a
        // FIFO at the log path, or a directory at the log path. A FIFO opened for writing in the
        // ordinary way waits for a reader, so that row also shows that the append ends with an
        // error instead of hanging.
        if (directoryIsAFile)
            writeBytes(dir, "mine");
        else if (reason.contains("FIFO"))
            QVERIFY(QDir().mkpath(dir) && ::mkfifo(QFile::encodeName(logPath()).constData(), 0600) == 0);
        else
            QVERIFY(QDir().mkpath(logPath()));

        try {
            const auto failure = failureOf(FileUtils::appendToLog(QStringLiteral("ls")));
            // Must come before the rethrow, because rethrowing a null exception pointer is
            // undefined. An exception of another type is not caught here and leaves the slot.
            QVERIFY2(failure, "appending did not fail");
            std::rethrow_exception(failure);
        } catch (const FileError &e) {
            QVERIFY2(e.text().contains(testHome + named) && e.text().contains(reason), qPrintable(e.text()));
        }
        if (directoryIsAFile)
            QCOMPARE(readBytes(dir), QByteArray("mine"));
        // Removes the plain file of the first row, which the recursive directory removal does not
        // touch; in the other rows this call fails and the next one does the work.
        QFile::remove(dir);
        QDir(dir).removeRecursively();
    }

    // The log is appended to through a link only when the link and the file are the user's.
    void appendToLogThroughALink_data()
    {
        QTest::addColumn<int>("linkOwner");
        QTest::addColumn<int>("targetOwner");
        QTest::addColumn<bool>("followed");
        const int self = int(::geteuid());
        const int other = int(kOtherUser);
        QTest::newRow("another user's link") << other << self << false;
        QTest::newRow("a link to another user's file") << self << other << false;
        QTest::newRow("a dotfile manager's link") << self << self << true;
    }
    void appendToLogThroughALink()
    {
        TABULO_REQUIRE_ROOT();
        QFETCH(int, linkOwner);
        QFETCH(int, targetOwner);
        QFETCH(bool, followed);
        const QString dir = testHome + "/.tabulo_history";
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        const QString target = testHome + "/elsewhere.log";
        writeBytes(target, "kept\n");
        QVERIFY(chownPath(target, uid_t(targetOwner)));
        // The link's owner is set separately from the target's, so each refused row has exactly
        // one foreign part.
        QVERIFY(plantLink(target, logPath(), uid_t(linkOwner)));

        const auto failure = failureOf(FileUtils::appendToLog(QStringLiteral("ls")));
        if (followed) {
            QVERIFY(!failure);
            // The old content stays in front and the new entry starts right after it.
            QVERIFY(readBytes(target).startsWith("kept\n["));
            QVERIFY(readBytes(target).endsWith("] ls\n"));
        } else {
            try {
                QVERIFY2(failure, "the entry went through the link");
                std::rethrow_exception(failure);
            } catch (const ForeignLinkError &e) {
                QVERIFY2(e.text().startsWith("Refusing to write through the link " + logPath() + ":"),
                         qPrintable(e.text()));
            }
            QCOMPARE(readBytes(target), QByteArray("kept\n"));
        }
        // Checked for both outcomes: the append may neither replace the link with a regular file
        // nor delete it.
        QVERIFY(QFileInfo(logPath()).isSymLink());
        QDir(dir).removeRecursively();
        QFile::remove(target);
    }

    // Files an older version made readable by everyone are made private at start, with one
    // line in the log; what links point to is not ours to change.
    void makeDataDirectoryPrivate()
    {
        const QString dir = testHome + "/.tabulo_history";
        QDir(dir).removeRecursively();
        writeBytes(dir + "/history.json", "{}");
        writeBytes(dir + "/known_hosts", "");
        writeBytes(dir + "/ssh_config.json.bad", "[");
        writeBytes(dir + "/ssh_config.json", "[]");
        writeBytes(testHome + "/outside", "");
        QVERIFY(QFile::link(testHome + "/outside", dir + "/link"));
        // Modes are set explicitly because those of newly created files depend on the umask.
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
        for (const char *name : {"history.json", "known_hosts", "ssh_config.json.bad"})
            QCOMPARE(::chmod(QFile::encodeName(dir + "/" + QString::fromUtf8(name)).constData(), 0644), 0);
        // Already private, so this file must be missing from the reported line, and so must the
        // link.
        QCOMPARE(::chmod(QFile::encodeName(dir + "/ssh_config.json").constData(), 0600), 0);
        QCOMPARE(::chmod(QFile::encodeName(testHome + "/outside").constData(), 0644), 0);

        const QString line = waitForTask(FileUtils::makeDataDirectoryPrivate());
        // The directory comes first with its old and new mode, then the changed files with their
        // old modes and one shared new mode.
        QCOMPARE(line,
                 "Data folder made private: " + dir +
                     " 0755 → 0700; history.json 0644, known_hosts 0644, ssh_config.json.bad 0644 → 0600");
        QCOMPARE(modeOf(dir), 0700);
        for (const char *name : {"history.json", "known_hosts", "ssh_config.json.bad", "ssh_config.json"})
            QCOMPARE(modeOf(dir + "/" + QString::fromUtf8(name)), 0600);
        QCOMPARE(modeOf(testHome + "/outside"), 0644);
        const QByteArray log = readBytes(logPath());
        QCOMPARE(log.count('\n'), 1);
        QVERIFY(log.endsWith("] " + line.toUtf8() + "\n"));

        // With nothing left to tighten, a second run returns an empty line and adds no log entry,
        // so repeated starts do not fill the log.
        QCOMPARE(waitForTask(FileUtils::makeDataDirectoryPrivate()), QString());
        QCOMPARE(readBytes(logPath()), log);
        QDir(dir).removeRecursively();
    }
};

int main(int argc, char **argv)
{
    // Checked before HOME is replaced below, since the child must see the environment its parent
    // prepared. Other arguments go on to Qt Test.
    if (argc == 2 && qstrcmp(argv[1], printPathsMode) == 0)
        return printPaths();

    // home() is fixed at its first use: point it at a fresh folder before anything asks,
    // and pick a time zone far from UTC so that a UTC timestamp cannot pass for local time.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    testHome = home.path();
    qputenv("HOME", QFile::encodeName(testHome));
    // The sign in a POSIX zone is reversed: this one is 5:30 ahead of UTC, so 12:00 UTC is 17:30
    // local. A UTC stamp in the log would be 19800 seconds off, far beyond the second appendToLog
    // allows.
    qputenv("TZ", "TST-05:30");
    tzset();

    QCoreApplication app(argc, argv);
    TestFileUtils test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_file_utils.moc"

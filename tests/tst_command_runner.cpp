/*
 * Runs real programs, mostly small shell scripts, through CommandRunner and checks what comes
 * back. Two forms of run are covered: called without RunOptions, the task yields the output text
 * or throws; called with RunOptions, it yields a LocalRunResult that also describes failures,
 * stops and the output limit. Table tests take their rows from the slot of the same name ending in
 * _data. The helpers turn exceptions into comparable fields, look up processes in /proc and
 * restore environment variables. Since the process-wide environment and working directory are
 * shared by the slots, the order of the slots and the restoring of that state matter.
 */
#include "services/command_runner.h"
#include "services/output_text.h"

#include "coro_wait.h"
#include "run_test_support.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

#include <memory>
#include <stdexcept>

using namespace tabulo;
using End = LocalRunResult::End;

namespace {
struct Outcome
{
    bool failed = false;
    QString output;
    QString message;
    QString text;
};

// Turns the throwing form of run into plain fields, so one table can hold successes and failures.
// On failure output stays empty, because the exception leaves before the assignment. An exception
// other than ProcessError passes through to the caller.
Outcome runNow(const QString &exe, const QStringList &args)
{
    Outcome o;
    try {
        o.output = waitForTask(CommandRunner().run(exe, args));
    } catch (const ProcessError &e) {
        o.failed = true;
        o.message = e.message();
        o.text = e.text();
        // The marker replaces the error's text, so a caller comparing text fails when the error
        // carries another executable or other arguments than those passed in.
        if (e.executable() != exe || e.arguments() != args)
            o.text = QStringLiteral("<error lost its command>");
    }
    return o;
}

// A process that still runs; a zombie waiting for its parent does not count.
bool running(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that is gone has no stat file, so failing to open it counts as not running.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold spaces and parentheses, so the last one is searched
    // for. In "12 (a) b) S 1" it is at index 8 and the state letter S at 10, two further on.
    const qsizetype close = line.lastIndexOf(')');
    // An empty read gives close = -1 and counts as not running; the size check keeps the access at
    // close + 2 inside the line.
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

// What arrived live, in order, with the time since the start of the run.
struct Live
{
    QString out;
    QString err;
    // -1 means nothing has arrived yet; 0 would be a valid time in milliseconds.
    qint64 firstOutAt = -1;
    qint64 firstErrAt = -1;
};

// Sets a variable for the life of the object and puts the earlier state back at the end of the
// scope, also when a failed QCOMPARE returns early. Child processes inherit the variable, so a
// leftover value would reach later tests.
struct ScopedEnv
{
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one; m_had
        // tells them apart, so an unset variable is removed again instead of being left empty.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // Just the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};
} // namespace

// Makes the enum usable as a test table column, as result_data needs. The macro specialises a Qt
// template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(LocalRunResult::End)

class TestCommandRunner : public QObject
{
    Q_OBJECT

private slots:
    void run_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("text"); // text form of the error

        QTest::newRow("stderr dropped on success")
            << "sh" << QStringList{"-c", "echo out; echo err >&2"} << false << "out\n"
            << "";
        QTest::newRow("exit 1 with stdout only: empty message")
            << "sh" << QStringList{"-c", "echo lost; exit 1"} << true << ""
            << "ProcessException: \n  Command: sh -c echo lost; exit 1";
        QTest::newRow("exit 2 with stderr")
            << "sh" << QStringList{"-c", "echo 'bad option' >&2; exit 2"} << true << ""
            << "ProcessException: bad option\n\n  Command: sh -c echo 'bad option' >&2; exit 2";
        QTest::newRow("no arguments: executable then one space") << "false" << QStringList{} << true << ""
                                                                 << "ProcessException: \n  Command: false ";
        // printf repeats its format for each argument: the empty one gives [] and -l gives [-l].
        // If the empty argument were dropped, [-l] alone would be printed.
        QTest::newRow("empty argument stays in its place")
            << "printf" << QStringList{"[%s]", "", "-l"} << false << "[][-l]"
            << "";
        QTest::newRow("quotes and pipes are plain text")
            << "printf" << QStringList{"[%s]", "a'b", "|", "\"c\"", "$HOME", "*"} << false
            << "[a'b][|][\"c\"][$HOME][*]"
            << "";
        // cat copies its input until the end, so with an input left open this row would hang
        // instead of returning empty output.
        QTest::newRow("standard input is at its end") << "cat" << QStringList{} << false << ""
                                                      << "";
        QTest::newRow("killed by a signal")
            << "sh" << QStringList{"-c", "echo dying >&2; kill -9 $$"} << true << ""
            << "ProcessException: dying\n\n  Command: sh -c echo dying >&2; kill -9 $$";
        // Three million bytes are far more than a pipe holds. The shell reaches "echo done" after
        // the error stream has been drained, so reading standard output to its end first would
        // deadlock.
        QTest::newRow("large stderr before stdout")
            << "sh" << QStringList{"-c", "head -c 3000000 /dev/zero | tr '\\0' x >&2; echo done"} << false
            << "done\n"
            << "";
        // printf turns \377 into the byte 0xFF, which is not valid UTF-8 and decodes to one
        // replacement character between a and b.
        QTest::newRow("bytes that are not UTF-8")
            << "printf" << QStringList{"a\\377b"} << false << QStringLiteral("a\uFFFDb") << "";
        QTest::newRow("missing executable on PATH")
            << "tabulo-no-such-command" << QStringList{"-x"} << true << ""
            << "tabulo-no-such-command: command not found";
        // The system's own search: argv[0] is the name as typed, not a resolved path.
        QTest::newRow("name as typed is argv[0]") << "sh" << QStringList{"-c", "echo $0"} << false << "sh\n"
                                                  << "";
        QTest::newRow("missing executable by path") << "/nonexistent/prog" << QStringList{} << true << ""
                                                    << "/nonexistent/prog: no such file or directory";
    }
    void run()
    {
        QFETCH(QString, exe);
        QFETCH(QStringList, args);
        QFETCH(bool, failed);
        QFETCH(QString, output);
        QFETCH(QString, text);
        const Outcome o = runNow(exe, args);
        QCOMPARE(o.failed, failed);
        QCOMPARE(o.output, output);
        QCOMPARE(o.text, text);
    }

    // The message keeps the system's wording with its capital letter, while the text form puts the
    // program before it and lowers the capital.
    void permissionDeniedCarriesTheSystemReason()
    {
        QTemporaryDir dir;
        QFile script(dir.filePath("not-executable"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho hi\n");
        script.close();
        QFile::setPermissions(script.fileName(), QFile::ReadOwner | QFile::WriteOwner);
        // Without any execute bit even root is refused.
        const Outcome o = runNow(script.fileName(), {});
        QVERIFY(o.failed);
        QCOMPARE(o.message, QStringLiteral("Permission denied"));
        QCOMPARE(o.text, script.fileName() + QStringLiteral(": permission denied"));
        // A folder on PATH's way is refused the same way; the name is the one typed.
        QCOMPARE(runNow(dir.path(), {}).text, dir.path() + QStringLiteral(": permission denied"));
    }

    void environmentAndDirectoryAreInherited()
    {
        qputenv("TABULO_RUNNER_PROBE", "probe value");
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const Outcome env = runNow("printenv", {"TABULO_RUNNER_PROBE"});
        const Outcome pwd = runNow("pwd", {"-P"});
        // Restored before the comparisons: a failing QCOMPARE returns at once and would leave
        // later tests in a temporary folder that is being deleted.
        QDir::setCurrent(previous);
        QCOMPARE(env.output, QStringLiteral("probe value\n"));
        // pwd -P prints the path with symbolic links resolved, so the expected path must be
        // canonical too.
        QCOMPARE(pwd.output, QDir(dir.path()).canonicalPath() + "\n");
    }

    void runsOverlap()
    {
        // Both runs start on the same runner before either is awaited, and the later one is
        // awaited first, so each task must hand over its own output whichever ends first.
        CommandRunner runner;
        auto slow = runner.run("sh", {"-c", "sleep 0.3; echo slow"});
        auto fast = runner.run("sh", {"-c", "echo fast"});
        QCOMPARE(waitForTask(std::move(fast)), QStringLiteral("fast\n"));
        QCOMPARE(waitForTask(std::move(slow)), QStringLiteral("slow\n"));
    }

    // The whole result of the run: how it ended and both streams, also when it failed.
    void result_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<End>("end");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("success keeps stderr too")
            << "sh" << QStringList{"-c", "echo out; echo err >&2"} << End::Finished << 0 << 0 << "out\n"
            << "err\n"
            << "";
        QTest::newRow("failure keeps stdout")
            << "sh" << QStringList{"-c", "echo kept; echo why >&2; exit 3"} << End::Finished << 3 << 0
            << "kept\n"
            << "why\n"
            << "ProcessException: why\n\n  Command: sh -c echo kept; echo why >&2; exit 3";
        // A process killed by a signal has no exit code: exitCode is -1 and signal holds the
        // number, here 9. A program that never started has -1 as well, but signal 0 and its own
        // end value.
        QTest::newRow("killed by a signal")
            << "sh" << QStringList{"-c", "echo half; kill -9 $$"} << End::Finished << -1 << 9 << "half\n"
            << ""
            << "ProcessException: \n  Command: sh -c echo half; kill -9 $$";
        QTest::newRow("not found") << "tabulo-no-such-command" << QStringList{} << End::FailedToStart << -1
                                   << 0 << ""
                                   << ""
                                   << "tabulo-no-such-command: command not found";
    }
    void result()
    {
        QFETCH(QString, exe);
        QFETCH(QStringList, args);
        QFETCH(End, end);
        QFETCH(int, exitCode);
        QFETCH(int, signal);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, errorText);
        // Passing RunOptions, even default ones, selects the form that returns failures as a
        // result instead of throwing.
        const LocalRunResult r = waitForTask(CommandRunner().run(exe, args, RunOptions()));
        QCOMPARE(r.end, end);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.signal, signal);
        QCOMPARE(decodeOutput(r.standardOutput), out);
        QCOMPARE(r.standardError, err);
        QCOMPARE(r.errorText, errorText);
        // Holds for each row because the killed and the not started run carry -1, not 0.
        QCOMPARE(r.succeeded(), exitCode == 0);
    }

    // `ls -l /etc/hosts /nope`: the listing of the file that exists is not lost, and the
    // error names the program as the user typed it.
    void failedListingKeepsItsOutput()
    {
        const LocalRunResult r =
            waitForTask(CommandRunner().run("ls", {"-l", "/etc/hosts", "/nope"}, RunOptions()));
        QCOMPARE(r.end, End::Finished);
        QVERIFY(r.exitCode > 0);
        QVERIFY2(r.standardOutput.contains("/etc/hosts"), r.standardOutput.constData());
        QVERIFY2(r.standardError.startsWith(QLatin1String("ls: cannot access")), qPrintable(r.standardError));
        QVERIFY2(r.errorText.startsWith(QLatin1String("ProcessException: ls: cannot access")),
                 qPrintable(r.errorText));
    }

    // execvp runs a file without a "#!" line under /bin/sh, found on PATH like any program.
    void scriptWithoutShebang()
    {
        QTemporaryDir dir;
        QFile script(dir.filePath("tabulo-plain-script"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("echo \"ran as $0 with $1\"\n");
        // Must be closed before the run: Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        QVERIFY(QFile::setPermissions(script.fileName(), QFile::ReadOwner | QFile::ExeOwner));
        // The folder goes in front and the rest of PATH stays, so the script is found by its bare
        // name.
        const ScopedEnv path("PATH", QFile::encodeName(dir.path()) + ":" + qgetenv("PATH"));
        const LocalRunResult r = waitForTask(CommandRunner().run("tabulo-plain-script", {"x"}, RunOptions()));
        QVERIFY2(r.succeeded(), qPrintable(r.errorText));
        // Here $0 is the full path, because the shell is handed the file that the search found,
        // unlike the typed name a directly started program gets.
        QCOMPARE(decodeOutput(r.standardOutput), QStringLiteral("ran as %1 with x\n").arg(script.fileName()));
    }

    // Output reaches the handler while the command still runs; a character split between
    // two writes arrives whole; the pieces add up to the final texts.
    void liveOutput()
    {
        Live live;
        QElapsedTimer clock;
        RunOptions options;
        // The handler captures locals by reference; they stay alive because the run is awaited
        // within this function. Just the first arrival on each channel is timed.
        options.onOutput = [&](OutputChannel channel, const QString &text) {
            if (channel == OutputChannel::Standard) {
                live.out += text;
                if (live.firstOutAt < 0)
                    live.firstOutAt = clock.elapsed();
            } else {
                live.err += text;
                if (live.firstErrAt < 0)
                    live.firstErrAt = clock.elapsed();
            }
        };
        clock.start();
        // The bytes \303 and \251 form one é but are written half a second apart. The final
        // \342\202 begins a three-byte character that never completes and shows up as two
        // replacement characters.
        const LocalRunResult r = waitForTask(CommandRunner().run(
            "sh", {"-c", "printf 'one\\n\\303'; echo err >&2; sleep 0.5; printf '\\251two\\n\\342\\202'"},
            options));
        const qint64 end = clock.elapsed();
        QVERIFY2(r.succeeded(), qPrintable(r.errorText));
        // A character split between two reads is whole; one cut short at the end is handed on
        // live too, as the whole output reads it.
        // The bytes are kept as they came; the live text is theirs decoded.
        QCOMPARE(r.standardOutput, QByteArray("one\n\303\251two\n\342\202"));
        QCOMPARE(live.out, QStringLiteral("one\n\u00e9two\n\uFFFD\uFFFD"));
        QCOMPARE(live.err, QStringLiteral("err\n"));
        // The script sleeps 500 ms after its first output. Requiring a gap of 300 leaves 200 ms
        // for slow delivery, while output handed over at the end would show a gap near 0.
        QVERIFY2(live.firstOutAt >= 0 && end - live.firstOutAt >= 300, qPrintable(QString::number(end)));
        QVERIFY2(live.firstErrAt >= 0 && end - live.firstErrAt >= 300, qPrintable(QString::number(end)));
        // The run includes the 500 ms sleep, and the clock started before it and was read after
        // it, so its duration must lie between the two.
        QVERIFY2(r.duration.count() >= 500 && r.duration.count() <= end, qPrintable(QString::number(end)));
    }

    // As bytes, pieces are views of the result's own bytes (no copy) with every line feed
    // found, also with a line split between two writes.
    void livePiecesAreViewsOfTheOutput()
    {
        std::vector<SharedBytes> pieces;
        RunOptions options;
        options.onBytes = [&](OutputChannel channel, const SharedBytes &piece) {
            if (channel == OutputChannel::Standard)
                pieces.push_back(piece);
        };
        // The sleep separates the first two writes, splitting the line "two". seq then adds
        // 108,894 bytes, more than a default Linux pipe holds at once, so they need several reads.
        const LocalRunResult r = waitForTask(CommandRunner().run(
            "sh", {"-c", "printf 'one\\ntw'; sleep 0.2; printf 'o\\n\\nthree'; seq 20000"}, options));
        QVERIFY2(r.succeeded(), qPrintable(r.errorText));
        QVERIFY(pieces.size() >= 2);
        QByteArray joined;
        for (const SharedBytes &piece : pieces) {
            QVERIFY(piece.linesKnown);
            // Positions count from the start of the piece, not of the whole output: a piece
            // "one\ntw" has its feed at 3, and "o\n\nthree" has feeds at 1 and 2.
            QList<qsizetype> feeds;
            for (qsizetype i = 0; i < piece.view.size(); ++i) {
                if (piece.view[i] == '\n')
                    feeds << i;
            }
            QCOMPARE(piece.lineEnds, feeds);
            joined += piece.view;
        }
        QCOMPARE(joined, r.standardOutput);
        QVERIFY(r.standardOutput.startsWith("one\ntwo\n\nthree1\n2\n"));
        // Equal addresses, not just equal contents, show that the first piece points into the
        // result's own storage.
        QCOMPARE(pieces.front().view.data(), r.standardOutput.constData());
    }

    // Stop reaches the whole process group: SIGTERM first, SIGKILL 2 s later for what
    // ignores it. The output that arrived before is kept.
    void stop_data()
    {
        QTest::addColumn<QString>("script"); // prints the pid of a background child first
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");

        // The upper bound of 1500 ms lies below the 2 s wait before SIGKILL, so this row passes
        // when SIGTERM alone was enough.
        QTest::newRow("shell and child end on SIGTERM") << "sleep 30 & echo $!; wait" << 0 << 1500;
        // An ignored signal stays ignored in child processes, so sleep ignores SIGTERM as the
        // shell does. The lower bound of 1900 ms shows that SIGKILL was not sent early.
        QTest::newRow("group ignores SIGTERM") << "trap '' TERM; sleep 30 & echo $!; wait" << 1900 << 3500;
    }
    void stop()
    {
        QFETCH(QString, script);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);

        auto handle = std::make_shared<RunHandle>();
        QElapsedTimer stoppedAt;
        const RunOptions options = stopAtFirstOutput(handle, stoppedAt);
        const LocalRunResult r = waitForTask(CommandRunner().run("sh", {"-c", script}, options));
        const qint64 took = stoppedAt.elapsed();
        QCOMPARE(r.end, End::Stopped);
        QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QString::number(took)));
        QVERIFY(r.errorText.isEmpty());
        const pid_t child = pid_t(r.standardOutput.trimmed().toInt());
        // Text that is not a number converts to 0. Without this check running(0) would find no
        // process and the next step would pass without testing anything.
        QVERIFY2(child > 0, r.standardOutput.constData());
        // The child belongs to the shell, not to this test, and may vanish slightly after the run
        // has ended, so its state is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!running(child), 3000);
        QVERIFY(!r.succeeded());
    }

    void stopWithoutOutput()
    {
        auto handle = std::make_shared<RunHandle>();
        RunOptions options;
        options.handle = handle;
        // The timer needs a turning event loop, so the stop comes while waitForTask waits. The
        // lambda holds its own reference to the handle.
        QTimer::singleShot(200, [handle] { handle->stop(); });
        QElapsedTimer clock;
        clock.start();
        const LocalRunResult r = waitForTask(CommandRunner().run("sleep", {"30"}, options));
        QCOMPARE(r.end, End::Stopped);
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // sleep does not catch SIGTERM, so this number shows that the first signal ended it and
        // SIGKILL was not needed.
        QCOMPARE(r.signal, SIGTERM);
        // A stop after the end changes nothing.
        handle->stop();
    }

    void outputLimitSetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("bytes");
        const qint64 mb = 1024 * 1024;
        QTest::newRow("unset") << QByteArray() << 256 * mb;
        QTest::newRow("one") << QByteArray("1") << mb;
        QTest::newRow("a gigabyte") << QByteArray(" 1024 ") << 1024 * mb;
        QTest::newRow("zero") << QByteArray("0") << 256 * mb;
        QTest::newRow("negative") << QByteArray("-3") << 256 * mb;
        // A value with trailing letters is rejected as a whole and gives the default of 256 MB,
        // not 12 MB. Blanks around a number, as in " 1024 ", are accepted.
        QTest::newRow("not a number") << QByteArray("12MB") << 256 * mb;
    }
    void outputLimitSetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, bytes);
        const ScopedEnv env("TABULO_MAX_OUTPUT_MB", value);
        // ScopedEnv has just set the variable to an empty value, which is not the same as unset. A
        // null value marks the unset row, so the variable is removed here; the destructor still
        // restores the earlier state.
        if (value.isNull())
            qunsetenv("TABULO_MAX_OUTPUT_MB");
        QCOMPARE(outputLimitBytes(), bytes);
        // Shifting right by 20 turns bytes into megabytes: 268435456 >> 20 is 256.
        QCOMPARE(outputLimitText(bytes),
                 QStringLiteral("Output larger than %1 MB: stopped").arg(bytes >> 20));
    }

    // Past the limit the run stops reading, ends the process and keeps exactly the limit.
    void outputLimit_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("onStderr");
        QTest::newRow("yes") << "exec yes" << false;
        // yes inherits the ignored SIGTERM, so SIGKILL has to end it. The 5 s bound in the test
        // leaves room for the 2 s wait before that signal.
        QTest::newRow("yes on stderr, ignoring SIGTERM") << "trap '' TERM; yes >&2" << true;
    }
    void outputLimit()
    {
        QFETCH(QString, script);
        QFETCH(bool, onStderr);
        const ScopedEnv env("TABULO_MAX_OUTPUT_MB", "1");
        QElapsedTimer clock;
        clock.start();
        const LocalRunResult r = waitForTask(CommandRunner().run("sh", {"-c", script}, RunOptions()));
        QCOMPARE(r.end, End::OutputLimit);
        QCOMPARE(r.errorText, QStringLiteral("Output larger than 1 MB: stopped"));
        const QString kept = onStderr ? r.standardError : decodeOutput(r.standardOutput);
        // yes prints ASCII, one byte per character, so the length in characters equals the limit
        // of 1048576 bytes.
        QCOMPARE(kept.size(), 1024 * 1024);
        QVERIFY(kept.startsWith(QLatin1String("y\ny\n")));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        // The text-only form says the same.
        try {
            waitForTask(CommandRunner().run("sh", {"-c", script}));
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Output larger than 1 MB: stopped"));
        }
    }
    // Quitting: every process group ends, also one that ignores SIGTERM, within the time
    // given. Runs last: afterwards every new run is stopped at once.
    void endAllRunsEndsEveryGroup()
    {
        QList<pid_t> children;
        RunOptions options;
        options.onOutput = [&](OutputChannel, const QString &text) {
            children << pid_t(text.trimmed().toInt());
        };
        CommandRunner runner;
        auto polite = runner.run("sh", {"-c", "sleep 30 & echo $!; wait"}, options);
        auto stubborn = runner.run("sh", {"-c", "trap '' TERM; sleep 30 & echo $!; wait"}, options);
        // Both pids must have arrived before quitting. The second script sets its trap before
        // printing, so by now its group does ignore SIGTERM.
        QTRY_COMPARE_WITH_TIMEOUT(children.size(), 2, 5000);

        QElapsedTimer clock;
        clock.start();
        // The second allowed here is shorter than the usual 2 s wait before SIGKILL, so the
        // stubborn group must be killed sooner than after an ordinary stop.
        QVERIFY(endAllRuns(std::chrono::milliseconds(1000)));
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        for (const pid_t child : children)
            QTRY_VERIFY_WITH_TIMEOUT(!running(child), 2000);
        // The tasks are awaited after endAllRuns has returned, and each must still deliver its
        // result as stopped.
        QCOMPARE(waitForTask(std::move(polite)).end, End::Stopped);
        QCOMPARE(waitForTask(std::move(stubborn)).end, End::Stopped);
        QCOMPARE(waitForTask(runner.run("sleep", {"30"}, RunOptions())).end, End::Stopped);
    }
};

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_command_runner.moc"

#include "services/command_runner.h"

#include "coro_wait.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tabulo;

namespace {
struct Outcome
{
    bool failed = false;
    QString output;
    QString message;
    QString text;
};

Outcome runNow(const QString &exe, const QStringList &args)
{
    Outcome o;
    try {
        o.output = waitForTask(CommandRunner().run(exe, args));
    } catch (const ProcessError &e) {
        o.failed = true;
        o.message = e.message();
        o.text = e.text();
        if (e.executable() != exe || e.arguments() != args)
            o.text = QStringLiteral("<error lost its command>");
    }
    return o;
}
} // namespace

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
        QTest::newRow("empty argument stays in its place")
            << "printf" << QStringList{"[%s]", "", "-l"} << false << "[][-l]"
            << "";
        QTest::newRow("quotes and pipes are plain text")
            << "printf" << QStringList{"[%s]", "a'b", "|", "\"c\"", "$HOME", "*"} << false
            << "[a'b][|][\"c\"][$HOME][*]"
            << "";
        QTest::newRow("standard input is at its end") << "cat" << QStringList{} << false << ""
                                                      << "";
        QTest::newRow("killed by a signal")
            << "sh" << QStringList{"-c", "echo dying >&2; kill -9 $$"} << true << ""
            << "ProcessException: dying\n\n  Command: sh -c echo dying >&2; kill -9 $$";
        QTest::newRow("large stderr before stdout")
            << "sh" << QStringList{"-c", "head -c 3000000 /dev/zero | tr '\\0' x >&2; echo done"} << false
            << "done\n"
            << "";
        QTest::newRow("bytes that are not UTF-8")
            << "printf" << QStringList{"a\\377b"} << false << QStringLiteral("a\uFFFDb") << "";
        QTest::newRow("missing executable on PATH")
            << "tabulo-no-such-command" << QStringList{"-x"} << true << ""
            << "ProcessException: No such file or directory\n  Command: tabulo-no-such-command -x";
        QTest::newRow("missing executable by path")
            << "/nonexistent/prog" << QStringList{} << true << ""
            << "ProcessException: No such file or directory\n  Command: /nonexistent/prog ";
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
    }

    void environmentAndDirectoryAreInherited()
    {
        qputenv("TABULO_RUNNER_PROBE", "probe value");
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const Outcome env = runNow("printenv", {"TABULO_RUNNER_PROBE"});
        const Outcome pwd = runNow("pwd", {"-P"});
        QDir::setCurrent(previous);
        QCOMPARE(env.output, QStringLiteral("probe value\n"));
        QCOMPARE(pwd.output, QDir(dir.path()).canonicalPath() + "\n");
    }

    void runsOverlap()
    {
        CommandRunner runner;
        auto slow = runner.run("sh", {"-c", "sleep 0.3; echo slow"});
        auto fast = runner.run("sh", {"-c", "echo fast"});
        QCOMPARE(waitForTask(std::move(fast)), QStringLiteral("fast\n"));
        QCOMPARE(waitForTask(std::move(slow)), QStringLiteral("slow\n"));
    }
};

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_command_runner.moc"

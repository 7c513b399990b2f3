#include "log_test_support.h"
#include "present/run_log.h"
#include "present/run_wording.h"
#include "services/command_run.h"
#include "services/output_text.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tabulo;

Q_DECLARE_METATYPE(tabulo::Outcome)

namespace {

LocalRunResult localResult(LocalRunResult::End end, QString output, int exitCode = 0, QString errorText = {})
{
    LocalRunResult result;
    result.end = end;
    result.exitCode = exitCode;
    result.standardOutput = output.toUtf8();
    result.errorText = std::move(errorText);
    result.message = result.errorText;
    result.duration = std::chrono::milliseconds(1234);
    return result;
}

// A local run that prints `early` at once, then waits for its stop (or 50 ms) and ends with
// `result`; a stop turns it into a stopped run that keeps what it printed.
CommandRun::LocalRun fakeLocal(LocalRunResult result, QString early = {}, bool waitForStop = false)
{
    return [result, early, waitForStop](QString, QStringList,
                                        RunOptions options) -> QCoro::Task<LocalRunResult> {
        if (!early.isEmpty())
            options.onBytes(OutputChannel::Standard, SharedBytes(early.toUtf8()));
        for (int i = 0; i < (waitForStop ? 400 : 5) && !options.handle->stopRequested(); ++i)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (options.handle->stopRequested()) {
            LocalRunResult stopped = localResult(LocalRunResult::End::Stopped, early);
            co_return stopped;
        }
        co_return result;
    };
}

// Each server answers with two rows naming it, except "down", which cannot be reached.
QCoro::Task<SSHRunResult> fakeServer(SSHConfig server, QString, RunOptions)
{
    // sleepFor, not a wait for QTimer::timeout: its private-signal argument makes the
    // awaiter bind a null reference (undefined behaviour the sanitizer stops on).
    co_await QCoro::sleepFor(std::chrono::milliseconds(server.name == QStringLiteral("b") ? 40 : 5));
    SSHRunResult result;
    if (server.name == QStringLiteral("down")) {
        result.end = SSHRunResult::End::Failed;
        result.error = QStringLiteral("Connection refused");
        co_return result;
    }
    result.end = SSHRunResult::End::Completed;
    result.exitStatus = 0;
    result.standardOutput = QStringLiteral("PID CMD\n1 init-%1\n2 sh-%1\n").arg(server.name);
    result.text = result.standardOutput;
    result.duration = std::chrono::milliseconds(10);
    co_return result;
}

SSHConfig server(const QString &name)
{
    return SSHConfig(name, QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"), 22);
}

// Runs to its end, with every signal counted, and its log written as the window writes it.
struct Driven
{
    CommandRun::Result result;
    QString streamed; // what the log got while the run went on, after its header
    int rowUpdates = 0;
    QStringList marks;         // the lines the log marks as errors
    QString log;               // the whole log
    bool writtenAgain = false; // the run's end wrote the log anew
};

Driven drive(CommandRun::Request request, bool stopEarly = false)
{
    CommandRun run(std::move(request));
    TextSink sink;
    const CommandRun::Request &asked = run.request();
    RunLog log(&sink,
               wording::header(asked.commandLine, asked.local, run.isGroup(), int(asked.servers.size())));
    log.start();
    const qsizetype headerSize = sink.bytes.size();
    Driven driven;
    QObject::connect(&run, &CommandRun::outputArrived, [&](const SharedBytes &piece) { log.output(piece); });
    QObject::connect(&run, &CommandRun::serverAnswered,
                     [&](int index, const QString &label, const QString &text) {
                         log.answer(index, label, asked.commandLine, text);
                     });
    QObject::connect(&run, &CommandRun::rowsArrived, [&](const ResultRows &) { ++driven.rowUpdates; });
    QSignalSpy finished(&run, &CommandRun::finished);
    run.start();
    if (stopEarly) {
        // Past the first bounded-rate update of the log.
        QTest::qWait(int(CommandRun::kOutputInterval.count()) * 2 + 20);
        run.stop();
    }
    if (finished.isEmpty())
        [&] { QVERIFY(finished.wait(10000)); }();
    [&] { QCOMPARE(finished.size(), 1); }();
    [&] { QVERIFY(!run.isRunning()); }();
    driven.result = run.result();
    driven.streamed = decodeOutput(sink.bytes.mid(headerSize));
    log.finish(driven.result);
    driven.writtenAgain = sink.resets > 1;
    driven.log = decodeOutput(sink.bytes);
    driven.marks = sink.marks;
    // Whether the log grew as the run went or was written anew at its end, it reads as the
    // log written after the fact (a watch's tick, a tool's record).
    [&] { QCOMPARE(RunLog::whole(driven.result).text, driven.log); }();
    return driven;
}

} // namespace

// A run driven on its own, without a window: what it writes to the log, the rows, the status
// and error lines and its typed outcome, here, on one server and on several.
class TestCommandRun : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("servers"); // empty: here
        QTest::addColumn<LocalRunResult>("local");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("rows");

        const auto ok = localResult(LocalRunResult::End::Finished, "A␣B\n1␣2\n3␣4\n");
        QTest::newRow("here, rows") << "t" << QStringList() << ok << Outcome::Ok
                                    << ">> Local: t\n>> Original Output\nA␣B\n1␣2\n3␣4\n\n>> Done."
                                    << "2 rows · exit 0 · 1.2 s · Local"
                                    << "" << 2;
        QTest::newRow("here, failed")
            << "ls nope" << QStringList()
            << localResult(LocalRunResult::End::Finished, "", 2, "ls: cannot access 'nope'")
            << Outcome::Failed << ">> Local: ls nope\n✗ Error: ls: cannot access 'nope'"
            << "0 rows · exit 2 · 1.2 s · Local"
            << "ls: cannot access 'nope'" << 0;
        QTest::newRow("here, output limit")
            << "t" << QStringList()
            << localResult(LocalRunResult::End::OutputLimit, "A\n1\n", -1, "Output larger than 1 MB: stopped")
            << Outcome::OutputLimit
            << ">> Local: t\n✗ Error: Output larger than 1 MB: stopped\n>> Original Output\nA\n1\n"
            << "1 row · stopped at the output limit · 1.2 s · Local"
            << "Output larger than 1 MB: stopped" << 1;
        QTest::newRow("no server chosen")
            << "t" << QStringList{"-"} << ok << Outcome::Failed << ">> SSH: t\n✗ Error: SSH not configed."
            << "0 rows · failed to start · 0.0 s · Local"
            << "SSH not configed." << 0;
        QTest::newRow("one server")
            << "ps aux | cat" << QStringList{"a"} << ok << Outcome::Ok
            << ">> SSH: ps aux | cat\n>> Original Output\nPID␣CMD\n1␣init-a\n2␣sh-a\n\n>> Done."
            << "2 rows · exit 0 · 0.0 s · a"
            << "" << 2;
        QTest::newRow("two servers, one down")
            << "ps" << QStringList{"a", "down"} << ok << Outcome::Ok
            << ">> SSH: 2 servers: ps\n>> SSH: a: ps\n>> Original Output\nPID␣CMD\n1␣init-a\n2␣sh-a\n"
               "\n✗ down: Connection refused\n>> Done."
            << "2 rows · 1 of 2 servers answered · 1 failed: down (Connection refused)"
            << "down: Connection refused" << 3; // the server that is down is a row of its own
    }
    void outcomes()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, servers);
        QFETCH(LocalRunResult, local);
        QFETCH(Outcome, outcome);
        QFETCH(QString, text);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(int, rows);
        const auto visible = [](QString s) { return s.replace(QStringLiteral("␣"), QStringLiteral(" ")); };
        local.standardOutput = visible(QString::fromUtf8(local.standardOutput)).toUtf8();

        CommandRun::Request request;
        request.commandLine = command;
        request.local = servers.isEmpty();
        for (const auto &name : servers) {
            if (name != QStringLiteral("-"))
                request.servers.push_back(server(name));
        }
        request.localRun = fakeLocal(local);
        request.remoteRun = &fakeServer;
        const Driven driven = drive(std::move(request));
        const CommandRun::Result &result = driven.result;
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(driven.log, visible(text));
        // A run on several servers is timed by its own clock: its time is left out here.
        const QString statusLine = wording::statusLine(result);
        if (servers.size() > 1)
            QVERIFY2(statusLine.startsWith(status + QStringLiteral(" · ")), qPrintable(statusLine));
        else
            QCOMPARE(statusLine, status);
        QCOMPARE(wording::errorLine(result), error);
        QCOMPARE(int(wording::withServerStates(result).size()), rows);
        QCOMPARE(wording::activityEntry(result).isEmpty(), outcome != Outcome::Ok);
        if (servers.size() > 1) {
            // The merged table names each row's server, and each answer joined it as it came.
            QCOMPARE(result.rows.keys().front(), std::string(kServerColumnTitle));
            QCOMPARE(driven.rowUpdates, 1);
            QVERIFY2(!driven.marks.filter(QRegularExpression(QStringLiteral("^✗ down: "))).isEmpty(),
                     qPrintable(driven.marks.join(QLatin1Char('|'))));
        }
    }

    // Output reaches the log while the run goes on, under its label; a stop ends the run as
    // stopped with what arrived, and a stopped refresh keeps the table it was refreshing.
    void streamsAndStops_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::newRow("a run") << false;
        QTest::newRow("a watch tick") << true;
    }
    void streamsAndStops()
    {
        QFETCH(bool, tick);
        CommandRun::Request request;
        request.commandLine = QStringLiteral("t");
        request.tick = tick;
        request.keptRows = 7;
        request.localRun =
            fakeLocal(localResult(LocalRunResult::End::Finished, "A\n1\n"), QStringLiteral("A\n1\n"), true);
        const Driven driven = drive(std::move(request), true);
        QCOMPARE(driven.streamed, QStringLiteral("\n>> Original Output\nA\n1\n"));
        QCOMPARE(driven.result.outcome, Outcome::Stopped);
        QVERIFY2(driven.log.startsWith(
                     QStringLiteral(">> Local: t\n>> Original Output\nA\n1\n\n✗ Stopped after ")),
                 qPrintable(driven.log));
        QCOMPARE(wording::activityProblem(driven.result), QStringLiteral("Stopped: t"));
        QCOMPARE(driven.result.keepTable, tick);
        const QString status = wording::statusLine(driven.result);
        QVERIFY2(
            status.startsWith(tick ? QStringLiteral("7 rows · stopped") : QStringLiteral("1 row · stopped")),
            qPrintable(status));
        QVERIFY(wording::activityEntry(driven.result).isEmpty());
    }

    // A run that hands nothing on as it goes (a watch's tick, a tool) keeps its output for
    // whoever writes its log afterwards: the same log a live run ends with.
    void logWrittenAfterTheFact()
    {
        CommandRun::Request request;
        request.commandLine = QStringLiteral("t");
        request.liveOutput = false;
        request.localRun = fakeLocal(localResult(LocalRunResult::End::Finished, "A B\n1 2\n3 4\n"));
        const Driven driven = drive(std::move(request));
        QCOMPARE(driven.result.outcome, Outcome::Ok);
        QCOMPARE(driven.streamed, QString());
        QVERIFY(!driven.writtenAgain); // only the header was there: the rest follows it
        QCOMPARE(driven.log, QStringLiteral(">> Local: t\n>> Original Output\nA B\n1 2\n3 4\n\n>> Done."));
        QCOMPARE(driven.result.rows.size(), std::size_t(2));
        QCOMPARE(driven.result.rows.cell(1, 1), std::string_view("4"));
    }

    // Output streamed as it came is the log's; the end of the run writes only what follows it,
    // unless what was streamed is not the whole output.
    void streamedOutputIsNotWrittenAgain_data()
    {
        QTest::addColumn<QByteArrayList>("pieces"); // handed on live, as the bytes came
        QTest::addColumn<QByteArray>("bytes");      // the run's standard output
        QTest::addColumn<QString>("output");        // as the log shows it
        QTest::addColumn<bool>("writtenAgain");
        QTest::newRow("whole output")
            << QByteArrayList{"A B\n", "1 2\n"} << QByteArray("A B\n1 2\n") << "A B\n1 2\n"
            << false;
        QTest::newRow("invalid bytes")
            << QByteArrayList{"A B\n\xff 2\n"} << QByteArray("A B\n\xff 2\n") << "A B\n\uFFFD 2\n"
            << false;
        QTest::newRow("byte-order mark") << QByteArrayList{"\xEF\xBB\xBF"
                                                           "A B\n1 2\n"}
                                         << QByteArray("\xEF\xBB\xBF"
                                                       "A B\n1 2\n")
                                         << "A B\n1 2\n"
                                         << false;
        QTest::newRow("only a part streamed")
            << QByteArrayList{"A B\n"} << QByteArray("A B\n1 2\n") << "A B\n1 2\n"
            << true;
    }
    void streamedOutputIsNotWrittenAgain()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, output);
        QFETCH(bool, writtenAgain);
        CommandRun::Request request;
        request.commandLine = QStringLiteral("t");
        request.localRun = [pieces, bytes](QString, QStringList,
                                           RunOptions options) -> QCoro::Task<LocalRunResult> {
            for (const auto &piece : pieces) {
                options.onBytes(OutputChannel::Standard, SharedBytes(piece));
                // Past a bounded-rate update.
                co_await QCoro::sleepFor(CommandRun::kOutputInterval + std::chrono::milliseconds(10));
            }
            LocalRunResult result = localResult(LocalRunResult::End::Finished, {});
            result.standardOutput = bytes;
            co_return result;
        };
        const Driven driven = drive(std::move(request));
        QCOMPARE(driven.log,
                 QStringLiteral(">> Local: t\n>> Original Output\n") + output + QStringLiteral("\n>> Done."));
        QCOMPARE(driven.writtenAgain, writtenAgain);
        QCOMPARE(driven.result.rows.size(), std::size_t(1));
        QCOMPARE(driven.result.standardOutput, bytes);
    }

    // For a caller that writes the run out itself (tabulo-run): every saved server in the form
    // of several, however many, under its own column title, and nothing kept for a live log.
    void forAWriter_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<QStringList>("failures");
        QTest::newRow("one server") << QStringList{"a"} << QStringList{"a"} << QStringList();
        QTest::newRow("one server down")
            << QStringList{"down"} << QStringList() << QStringList{"down: Connection refused"};
        QTest::newRow("two, one down")
            << QStringList{"down", "a"} << QStringList{"a"} << QStringList{"down: Connection refused"};
    }
    void forAWriter()
    {
        QFETCH(QStringList, servers);
        QFETCH(QStringList, answered);
        QFETCH(QStringList, failures);
        CommandRun::Request request;
        request.commandLine = QStringLiteral("ps");
        request.local = false;
        for (const auto &name : servers)
            request.servers.push_back(server(name));
        request.remoteRun = &fakeServer;
        request.asGroup = true;
        request.labelTitle = "server";
        request.liveOutput = false;
        const Driven driven = drive(std::move(request));
        QCOMPARE(driven.streamed, QString());
        QStringList labels;
        for (const auto &answer : driven.result.answers) {
            labels.append(answer.label);
            QCOMPARE(answer.text, QStringLiteral("PID CMD\n1 init-%1\n2 sh-%1\n").arg(answer.label));
        }
        QCOMPARE(labels, answered);
        QCOMPARE(driven.result.failures, failures);
        QCOMPARE(int(driven.result.rows.size()), 2 * int(answered.size()));
        if (!answered.isEmpty())
            QCOMPARE(driven.result.rows.keys().front(), std::string("server"));
    }

    // The real local runner: a program that does not exist is named, as the window names it.
    void realProgramThatCannotStart()
    {
        CommandRun::Request request;
        request.commandLine = QStringLiteral("no-such-program-here -x");
        const Driven driven = drive(std::move(request));
        QCOMPARE(driven.result.outcome, Outcome::Failed);
        QCOMPARE(wording::errorLine(driven.result),
                 QStringLiteral("no-such-program-here: command not found"));
        QCOMPARE(driven.marks, QStringList{QStringLiteral("✗ no-such-program-here: command not found")});
    }
};

QTEST_GUILESS_MAIN(TestCommandRun)
#include "tst_command_run.moc"

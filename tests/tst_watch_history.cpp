// Watch history: the numbers a watched cell shows between ticks, the bounded session file,
// and a watch that goes on when its history cannot be written.

#include "app/models/delta_columns.h"
#include "app/models/log_lines_model.h"
#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "app/models/watch_session_model.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/current_run.h"
#include "app/viewmodels/notice_queue.h"
#include "app/viewmodels/watch_chart.h"
#include "app/viewmodels/watch_controller.h"
#include "app/viewmodels/watch_history.h"
#include "app/viewmodels/watch_timeline.h"
#include "core/parser_factory.h"
#include "core/row_blob.h"
#include "core/tick_delta.h"
#include "notice_test_support.h"
#include "services/tick_store.h"
#include "storage_test_support.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace tabulo;

namespace {
// Gets rows through the program's own parser, so the tests work on tables as a run would produce
// them. Tests that only need some table pass a made-up command such as "x".
ResultRows rowsOf(const char *command, const char *output)
{
    return ParserFactory::parse(command, std::string(output));
}

// Exit text and server are fixed, so two ticks made here differ only in time, log and rows. Tests
// that only care about the log leave the rows empty.
TickInput tickOf(qint64 timeMs, const QString &log, ResultRows rows = {})
{
    return {timeMs, QStringLiteral("exit 0"), QStringLiteral("Local"), log, std::move(rows)};
}

// Picks the notices about lost watch history out of whatever else the queue showed, so that a size
// of 1 means the user was told exactly once.
QStringList watchNotices(const QSignalSpy &spy)
{
    QStringList found;
    for (const auto &call : spy) {
        const QString text = severityAndText(call);
        if (text.startsWith(QStringLiteral("Failure: Watch history not kept")))
            found << text;
    }
    return found;
}

} // namespace

// Covers the watch history from the bottom up: the arithmetic on readings, the encoding of rows,
// the session file in TickStore, and then whole watches driven through CommandViewModel. Watches
// run either on canned output from watcher() or on a real process from counterWatcher(). Both the
// store and the view models work below the temporary home, and cleanup() empties the watch
// directory after each test, because several tests expect an exact number of sessions.
class TestWatchHistory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Has to be the directory the view models record to under HOME: the tests look here with
    // TickStore::list for sessions that a watch has written.
    QString watchDirectory() const { return m_home.path() + QStringLiteral("/.tabulo_history/watch"); }

    // A view model that watches a command every 30 ms; local runs answer with `output`.
    std::unique_ptr<CommandViewModel> watcher(std::function<QString()> output)
    {
        // The caller starts the watch and picks the interval; the model returned here is only
        // prepared.
        auto vm = std::make_unique<CommandViewModel>(nullptr);
        vm->setLogWrite([](QString) -> QCoro::Task<> { co_return; });
        // Replaces the start of a process. The function is called once per run, so a counter
        // inside it counts runs; tests that capture such a counter by reference declare it before
        // the model, which makes it outlive the model.
        vm->setLocalRun([output](QString, QStringList, RunOptions) -> QCoro::Task<LocalRunResult> {
            LocalRunResult result;
            result.end = LocalRunResult::End::Finished;
            result.exitCode = 0;
            result.standardOutput = output().toUtf8();
            co_return result;
        });
        // init() is a coroutine, so it is waited for before the model is used.
        waitForTask(vm->init());
        vm->setCommandText(QStringLiteral("vmstat"));
        return vm;
    }

    // A view model that runs a real `cat` of a NAME VALUE table: its "idle" row never changes,
    // its "count" row says what writeCounter() last wrote.
    QString counterFile() const { return m_home.path() + QStringLiteral("/counter.txt"); }
    // Writes the whole file anew; 13 gives the line "count 13". The tests call it before the watch
    // starts or when a run has ended, so that a run reads one complete table.
    void writeCounter(int value) const
    {
        writeBytes(counterFile(), QStringLiteral("NAME VALUE\nidle 1\ncount %1\n").arg(value).toUtf8());
    }
    // Unlike watcher(), this leaves the local run alone, so a real process is started. The file is
    // written first because the first run already reads it.
    std::unique_ptr<CommandViewModel> counterWatcher(int first) const
    {
        writeCounter(first);
        auto vm = std::make_unique<CommandViewModel>(nullptr);
        vm->setLogWrite([](QString) -> QCoro::Task<> { co_return; });
        waitForTask(vm->init());
        vm->setCommandText(QStringLiteral("cat ") + counterFile());
        return vm;
    }

    // Waits until `runs` more runs of the watch have ended.
    static void waitForRuns(CommandViewModel &vm, int runs)
    {
        // The spy is new on each call, so earlier runs do not count, but one already in progress
        // does. More runs than asked for may end between two polls, hence >=.
        QSignalSpy finished(&vm, &CommandViewModel::runFinished);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= runs, 10000);
    }

private slots:
    // HOME is changed before any test creates a model or a session, so nothing is recorded in the
    // home of whoever runs the tests.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
    }

    // Runs after each test, failed ones included. Left-over sessions would upset the next test's
    // session counts, and left-over limits would change how many ticks are kept.
    void cleanup()
    {
        QDir(watchDirectory()).removeRecursively();
        qunsetenv("TABULO_WATCH_MAX_TICKS");
        qunsetenv("TABULO_WATCH_MAX_MB");
    }

    void derivedNumbers_data()
    {
        // The view is passed as an int and cast back to DeltaView in the test.
        QTest::addColumn<int>("view");
        QTest::addColumn<std::optional<double>>("first");
        QTest::addColumn<std::optional<double>>("previous");
        QTest::addColumn<double>("previousSeconds");
        QTest::addColumn<std::optional<double>>("current");
        QTest::addColumn<QString>("text"); // empty: nothing to show
        const auto v = [](double d) { return std::optional<double>(d); };
        const std::optional<double> none;
        const int value = int(DeltaView::Value), delta = int(DeltaView::SincePrevious),
                  rate = int(DeltaView::RatePerSecond), start = int(DeltaView::SinceFirst);
        // The current tick is at 10 s.
        QTest::newRow("value") << value << v(1) << v(4) << 8.0 << v(7.25) << "7.25";
        // The change since the previous tick, 7 - 4; a rise carries a plus sign.
        QTest::newRow("delta up") << delta << v(1) << v(4) << 8.0 << v(7) << "+3";
        QTest::newRow("delta down") << delta << v(1) << v(4) << 8.0 << v(3.5) << "-0.5";
        QTest::newRow("delta none") << delta << v(1) << v(4) << 8.0 << v(4) << "0";
        // (7 - 4) over the 10 - 8 = 2 seconds between the ticks.
        QTest::newRow("rate") << rate << v(1) << v(4) << 8.0 << v(7) << "+1.5/s";
        // 1 over 3 seconds has no exact decimal form and is shown with three digits.
        QTest::newRow("rate rounds") << rate << v(0) << v(0) << 7.0 << v(1) << "+0.333/s";
        // The previous reading has the same time as the current one, so there is no interval to
        // divide by and nothing is shown.
        QTest::newRow("rate without time") << rate << v(1) << v(4) << 10.0 << v(7) << "";
        // Compares with the first value, 7 - 1, and passes over the previous 4.
        QTest::newRow("since start") << start << v(1) << v(4) << 8.0 << v(7) << "+6";
        QTest::newRow("row new this tick") << delta << none << none << 8.0 << v(7) << "";
        QTest::newRow("not a number now") << start << v(1) << v(4) << 8.0 << none << "";
        // The first reading has a number, so the row existed; the previous one is then a reading
        // without a number, not a missing reading.
        QTest::newRow("not a number before") << rate << v(1) << none << 8.0 << v(7) << "";
    }
    void derivedNumbers()
    {
        QFETCH(int, view);
        QFETCH(std::optional<double>, first);
        QFETCH(std::optional<double>, previous);
        QFETCH(double, previousSeconds);
        QFETCH(std::optional<double>, current);
        QFETCH(QString, text);
        // A reading can be absent in two ways: no TickReading means the row was not there, and a
        // TickReading with an empty value means the cell held no number. The previous reading is
        // left out only if first and previous are both empty, as in "row new this tick".
        const auto reading = [](double seconds, std::optional<double> value) {
            return std::optional<TickReading>(TickReading{seconds, value});
        };
        // A missing first reading stands for a row that was not there.
        const auto got = deriveReading(DeltaView(view), first ? reading(0, first) : std::nullopt,
                                       previous || first ? reading(previousSeconds, previous) : std::nullopt,
                                       TickReading{10, current});
        // No result and an empty text are treated alike, so an empty expectation means that
        // deriveReading returned nothing.
        QCOMPARE(got ? QString::fromStdString(derivedText(DeltaView(view), *got)) : QString(), text);
    }

    void rowsSurviveTheirBytes()
    {
        // The second line ends after %CPU, so the table also has a row with nothing under COMMAND.
        const ResultRows rows =
            rowsOf("ps aux", "USER PID %CPU COMMAND\nroot 1 0.0 /sbin/init splash\nann 42 "
                             "1.5 \n");
        const auto bytes = std::make_shared<const std::string>(encodeRows(rows));
        const ResultRows back = decodeRows(bytes);
        QCOMPARE(back.keys(), rows.keys());
        QCOMPARE(back.size(), rows.size());
        // Runs after the size comparison, so each index taken from the original is also valid in
        // the decoded copy.
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows.columnCount(); ++c)
                QCOMPARE(back.cell(r, c), rows.cell(r, c));
        // Cut anywhere, the bytes are refused rather than read past their end.
        for (std::size_t cut : {std::size_t(1), std::size_t(5), bytes->size() / 2, bytes->size() - 1})
            QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                     decodeRows(std::make_shared<const std::string>(bytes->substr(0, cut))));
        // A row count that promises more than is there.
        std::string lying = encodeRows(rows);
        // Unlike the cut buffers above, this one is four bytes longer than the valid one, and it
        // must be refused just the same.
        lying[lying.size() - 1] = 'x';
        lying += std::string(4, '\xff');
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, decodeRows(std::make_shared<const std::string>(lying)));
    }

    void identityFollowsTheServer()
    {
        // The first two rows are chosen to look alike when run together: "web1" with "7" and "web"
        // with "17" both read "web17".
        const ResultRows rows = rowsOf("x", "Server PID CMD\nweb1 7 a\nweb 17 b\nweb 7 c\n");
        // The identity column (PID) plus the server: "7" on two servers are two rows.
        QCOMPARE(findRow(rows, rowIdentity(rows, 2, 1), 1), std::ptrdiff_t(2));
        // The 1 passed to both functions is the index of the identity column, PID. The answer is a
        // row index.
        QCOMPARE(findRow(rows, rowIdentity(rows, 0, 1), 1), std::ptrdiff_t(0));
        QVERIFY(rowIdentity(rows, 0, 1) != rowIdentity(rows, 2, 1));
        // A row that is not found gives -1, so callers must check the sign before casting the
        // result to an unsigned index.
        QCOMPARE(findRow(rows, "nobody", 1), std::ptrdiff_t(-1));
    }

    // Separates ticks from contents. The logs a, a, a, b, a give five ticks but two stored
    // contents; "changed" compares a tick only with the one before, so it is true for the first,
    // fourth and fifth.
    void unchangedTicksStoreNothingNew()
    {
        const QString path = TickStore::createSession(watchDirectory(), "free", "Local", 1000);
        // Only the owner may read or write the file, already before the first tick is added, since
        // it will hold command output.
        QCOMPARE(modeOf(path), 0600);
        const ResultRows rows = rowsOf("free", "total used\nMem: 10 4\n");
        const TickLimits limits;
        QVERIFY(TickStore::append(path, tickOf(1000, "a", rows), limits).changed);
        QVERIFY(!TickStore::append(path, tickOf(2000, "a", rows), limits).changed);
        QVERIFY(!TickStore::append(path, tickOf(3000, "a", rows), limits).changed);
        QCOMPARE(TickStore::contentCount(path), 1);
        QVERIFY(TickStore::append(path, tickOf(4000, "b", rows), limits).changed);
        // Back to an earlier content: changed against the tick before, stored once all the same.
        QVERIFY(TickStore::append(path, tickOf(5000, "a", rows), limits).changed);
        QCOMPARE(TickStore::contentCount(path), 2);

        const auto ticks = TickStore::ticks(path);
        QCOMPARE(ticks.size(), std::size_t(5));
        // Ticks are loaded by their sequence, not by their place in the list. The third tick added
        // no content of its own, so its log and rows have to come from the content it shares with
        // the first.
        const RecordedTick third = TickStore::load(path, ticks[2].sequence);
        QCOMPARE(third.summary.timeMs, 3000);
        QCOMPARE(third.log, QStringLiteral("a"));
        QCOMPARE(third.servers, QStringLiteral("Local"));
        QCOMPARE(third.rows.keys(), rows.keys());
        QCOMPARE(third.rows.size(), rows.size());
        for (std::size_t c = 0; c < rows.columnCount(); ++c)
            QCOMPARE(third.rows.cell(0, c), rows.cell(0, c));
        QVERIFY_THROWS_EXCEPTION(TickStoreError, TickStore::load(path, 99));
    }

    void capsDropTheOldestTicks_data()
    {
        QTest::addColumn<qint64>("maxTicks");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QList<qint64>>("kept"); // times of the ticks left, oldest first
        // Six ticks are appended at times 1 to 6; a limit of three leaves the last three.
        QTest::newRow("count") << qint64(3) << qint64(1024 * 1024) << QList<qint64>{4, 5, 6};
        // Each tick's content is 3,000 random characters: about 4 KB however it is compressed.
        QTest::newRow("size") << qint64(100) << qint64(10000) << QList<qint64>{5, 6};
        // Ten bytes is less than a single tick needs, yet the newest tick must survive, so a limit
        // set too low cannot empty the history.
        QTest::newRow("newest stays") << qint64(100) << qint64(10) << QList<qint64>{6};
    }
    void capsDropTheOldestTicks()
    {
        QFETCH(qint64, maxTicks);
        QFETCH(qint64, maxBytes);
        QFETCH(QList<qint64>, kept);
        const QString path = TickStore::createSession(watchDirectory(), "cat", "Local", 1);
        // The fixed seed gives the same bytes on each run, so how many ticks fit under the size
        // limit does not vary. Random bytes also keep the contents distinct and hard to compress.
        QRandomGenerator random(25);
        for (int t = 1; t <= 6; ++t) {
            QByteArray noise(3000, Qt::Uninitialized);
            for (auto &byte : noise)
                byte = char(random.bounded(256));
            // The limits are handed over with each append, so old ticks go while the session grows
            // and no separate clean-up call is needed.
            TickStore::append(path, tickOf(t, QString::fromLatin1(noise)), TickLimits{maxTicks, maxBytes});
        }
        QList<qint64> times;
        for (const auto &tick : TickStore::ticks(path))
            times << tick.timeMs;
        // Times are compared rather than sequences, as they show directly which of the six ticks
        // are left and in what order.
        QCOMPARE(times, kept);
        // The contents of dropped ticks go with them.
        QCOMPARE(TickStore::contentCount(path), kept.size());
    }

    void sessionsAreListedAgedAndDeleted()
    {
        const QString older = TickStore::createSession(watchDirectory(), "df -h", "web1, web2", 1000);
        const QString newer = TickStore::createSession(watchDirectory(), "ps aux", "Local", 5000);
        TickStore::append(newer, tickOf(5000, "x"), TickLimits{});
        // The newest session comes first, so index 0 is the one started at 5000. The other has no
        // ticks, but is listed with its servers and a size all the same.
        auto sessions = TickStore::list(watchDirectory());
        QCOMPARE(sessions.size(), std::size_t(2));
        QCOMPARE(sessions[0].command, QStringLiteral("ps aux"));
        QCOMPARE(sessions[0].ticks, 1);
        QCOMPARE(sessions[1].servers, QStringLiteral("web1, web2"));
        QVERIFY(sessions[1].bytes > 0);

        // Age goes by the file's modification time, not the recorded start: both sessions claim to
        // have started within seconds of 1970, yet only the file set back 8 days passes the 7-day
        // limit. setFileTime needs the file to be open.
        QFile file(older);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addDays(-8), QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(TickStore::removeOlderThan(watchDirectory(),
                                            std::chrono::system_clock::now() - std::chrono::days(7)),
                 1);
        QVERIFY(!QFileInfo::exists(older));
        TickStore::remove(newer);
        QVERIFY(TickStore::list(watchDirectory()).empty());
        // Only session files: a path the history screen did not list is refused.
        QVERIFY_THROWS_EXCEPTION(TickStoreError,
                                 TickStore::remove(m_home.path() + "/.tabulo_history/history.json"));
    }

    // A truncated file mid-watch: told once, the watch goes on, the session is still listed.
    void truncatedDatabaseLeavesTheWatchRunning()
    {
        // The queue is shared by the whole process, so the spy is attached before the watch starts
        // and sees only what is shown from here on.
        QSignalSpy notices(NoticeQueue::instance(), &NoticeQueue::shown);
        // The output never changes, so later ticks bring no new content; the damage has to be
        // noticed even when only a tick is added.
        auto vm = watcher([] { return QStringLiteral("r b swpd\n1 0 0\n"); });
        vm->startWatch(std::chrono::milliseconds(30));
        // Two recorded ticks make sure that the session file exists and has been written to before
        // it is cut.
        QTRY_VERIFY_WITH_TIMEOUT(vm->watch()->watchHistory()->recordedTicks() >= 2, 10000);
        const QString path = vm->watch()->watchHistory()->sessionPath();
        QVERIFY(!path.isEmpty());
        // The file is shortened while the watch is still recording to it.
        QVERIFY(QFile::resize(path, 1000));
        waitForRuns(*vm, 5);
        QVERIFY(vm->watch()->isWatching());
        QTRY_COMPARE(watchNotices(notices).size(), 1);
        // Three more runs give a repeated notice the chance to appear; the count must stay at 1.
        waitForRuns(*vm, 3);
        QCOMPARE(watchNotices(notices).size(), 1);
        // Recording has ended, but the number of ticks recorded before the damage is kept.
        QVERIFY(!vm->watch()->watchHistory()->recording());
        QVERIFY(vm->watch()->watchHistory()->recordedTicks() >= 2);
        vm->stop();

        // Listing and loading treat damage differently: the list keeps the session and describes
        // the problem in its entry, while loading a tick throws.
        const auto sessions = TickStore::list(watchDirectory());
        QCOMPARE(sessions.size(), std::size_t(1));
        QVERIFY2(!sessions.front().problem.isEmpty(), "a damaged session is listed with its problem");
        QVERIFY_THROWS_EXCEPTION(TickStoreError, TickStore::load(path, 1));
    }

    // A full disk under the session file: told once, the watch goes on.
    void fullDiskLeavesTheWatchRunning()
    {
        // The directory must exist before a file system can be mounted on it. Mounting relies on
        // the mount namespace that main() enters.
        QDir().mkpath(watchDirectory());
        TABULO_MOUNT_SMALL_FS(watchDirectory(), "128k");
        // The guard unmounts even when a check fails and the test returns early, so cleanup()
        // finds an ordinary directory again. It is declared before the view model, which is
        // therefore destroyed first; MNT_DETACH also works while files are still open.
        const auto unmount =
            qScopeGuard([this] { ::umount2(QFile::encodeName(watchDirectory()).constData(), MNT_DETACH); });
        QSignalSpy notices(NoticeQueue::instance(), &NoticeQueue::shown);
        // Every tick new, and more than the file system holds within a few ticks.
        int tick = 0;
        // Each run hashes other numbers than the one before: run 0 takes 0 to 999, run 1 takes
        // 7919 to 8918. As the step is larger than the 1,000 rows, the inputs never overlap and no
        // tick can share its content with an earlier one.
        auto vm = watcher([&tick] {
            QString text = QStringLiteral("N V\n");
            for (int i = 0; i < 1000; ++i)
                text += QStringLiteral("%1 %2\n").arg(i).arg(QString::number(qHash(tick * 7919 + i), 16));
            ++tick;
            return text;
        });
        vm->startWatch(std::chrono::milliseconds(200));
        QTRY_VERIFY_WITH_TIMEOUT(!watchNotices(notices).isEmpty(), 20000);
        const int ranBefore = tick;
        // The first run to end may have started before the notice: one more than the ticks asked.
        waitForRuns(*vm, 5);
        QVERIFY(tick >= ranBefore + 4);
        QVERIFY(vm->watch()->isWatching());
        QCOMPARE(watchNotices(notices).size(), 1);
        // The user must learn the cause, not merely that recording failed.
        QVERIFY2(watchNotices(notices).first().contains(QStringLiteral("full")),
                 qPrintable(watchNotices(notices).first()));
        // The grid still shows each tick's table.
        QVERIFY(vm->current()->lastRunError().isEmpty());
        // Close to the 1,000 rows of the output, so the table comes from a whole run and not from
        // what fitted on the disk.
        QVERIFY(vm->current()->tableModel()->rowTotal() > 900);
        vm->stop();
        // The history screen's list still opens.
        QCOMPARE(TickStore::list(watchDirectory()).size(), std::size_t(1));
    }

    // A real `cat FILE` watched while the test changes one number per tick: the recorded ticks
    // give the deltas, rates and changes since the start that the grid shows.
    void catWatchGivesDeltas_data()
    {
        // The first tick has no predecessor, hence the empty text, but it is its own start, hence
        // "0". After that 10, 13, 20 gives 13 - 10 = 3 and 20 - 13 = 7 between ticks, and 3 and 10
        // since the start.
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QStringList>("sincePrevious");
        QTest::addColumn<QStringList>("sinceFirst");
        QTest::newRow("rising") << QList<int>{10, 13, 20} << QStringList{"", "+3", "+7"}
                                << QStringList{"0", "+3", "+10"};
        QTest::newRow("flat, then down")
            << QList<int>{5, 5, -2} << QStringList{"", "0", "-7"} << QStringList{"0", "0", "-7"};
    }
    void catWatchGivesDeltas()
    {
        QFETCH(QList<int>, values);
        QFETCH(QStringList, sincePrevious);
        QFETCH(QStringList, sinceFirst);
        auto vm = counterWatcher(values.first());
        // Each finished run sets up the next value, so tick i reads values[i].
        int next = 1;
        // Once the values are used up the file is left alone, so further runs repeat the last one.
        connect(vm.get(), &CommandViewModel::runFinished, this, [&] {
            if (next < values.size())
                writeCounter(values[next]);
            ++next;
        });
        vm->startWatch(std::chrono::milliseconds(150));
        // Waits for recorded ticks rather than finished runs, because the session file is what
        // gets read next.
        QTRY_VERIFY_WITH_TIMEOUT(vm->watch()->watchHistory()->recordedTicks() >= values.size(), 20000);
        vm->stopWatch();
        const QString path = vm->watch()->watchHistory()->sessionPath();

        const auto ticks = TickStore::ticks(path);
        // The watch may have recorded more ticks before it was stopped; only the first
        // values.size() are compared.
        QVERIFY(ticks.size() >= std::size_t(values.size()));
        std::optional<TickReading> first, previous;
        for (int i = 0; i < values.size(); ++i) {
            const RecordedTick tick = TickStore::load(path, ticks[std::size_t(i)].sequence);
            // Column 0, NAME, identifies the row. With a single server and no Server column the
            // identity is the plain name.
            const std::ptrdiff_t row = findRow(tick.rows, "count", 0);
            QVERIFY(row >= 0);
            const TickReading now{double(tick.summary.timeMs) / 1000.0,
                                  cellNumber(tick.rows.cell(std::size_t(row), 1))};
            QCOMPARE(now.value, std::optional<double>(values[i]));
            // Set before the texts are derived, so the first tick is compared with itself and
            // gives "0". The previous reading is only set at the end of the loop, which leaves the
            // first tick without one.
            if (!first)
                first = now;
            const auto text = [&](DeltaView view) {
                const auto got = deriveReading(view, first, previous, now);
                return got ? QString::fromStdString(derivedText(view, *got)) : QString();
            };
            QCOMPARE(text(DeltaView::SincePrevious), sincePrevious[i]);
            QCOMPARE(text(DeltaView::SinceFirst), sinceFirst[i]);
            if (previous) {
                const double seconds = now.seconds - previous->seconds;
                // Recorded times have to increase; without an interval deriveReading returns
                // nothing, and the next check dereferences its result.
                QVERIFY(seconds > 0);
                QCOMPARE(*deriveReading(DeltaView::RatePerSecond, first, previous, now),
                         (values[i] - values[i - 1]) / seconds);
            }
            // The unchanged row is one content: only ticks whose number moved are new.
            QCOMPARE(tick.summary.changed, i == 0 || values[i] != values[i - 1]);
            previous = now;
        }
    }
    // The same `cat FILE` watch seen in the grid: the column's chosen view shows the deltas and
    // rates, the cell keeps its mark of a change since the start, and a chart of the cell (made
    // from the grid's selection after the first tick) has one point per tick with its value.
    void gridAndChartFollowTheTicks_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QStringList>("sincePrevious");
        QTest::addColumn<QStringList>("sinceFirst");
        QTest::addColumn<QList<bool>>("changedSinceStart");
        QTest::newRow("rising") << QList<int>{10, 13, 20, 21} << QStringList{"", "+3", "+7", "+1"}
                                << QStringList{"0", "+3", "+10", "+11"}
                                << QList<bool>{false, true, true, true};
        // The last value equals the first again: +7 since the previous tick, but 0 since the
        // start, so the mark of a change since the start must go away.
        QTest::newRow("flat, down, back")
            << QList<int>{5, 5, -2, 5} << QStringList{"", "0", "-7", "+7"} << QStringList{"0", "0", "-7", "0"}
            << QList<bool>{false, false, true, false};
    }
    void gridAndChartFollowTheTicks()
    {
        QFETCH(QList<int>, values);
        QFETCH(QStringList, sincePrevious);
        QFETCH(QStringList, sinceFirst);
        QFETCH(QList<bool>, changedSinceStart);
        auto vm = counterWatcher(values.first());
        ResultTableModel *table = vm->current()->tableModel();
        DeltaColumns *deltas = table->deltas();
        // The chart takes a selection made on the proxy, as a view would make it, and not on the
        // table itself.
        ResultProxyModel proxy;
        proxy.setTableModel(table);
        QItemSelectionModel selection(&proxy);

        struct Seen
        {
            QString value, sincePrevious, rate, sinceFirst;
            bool countChanged = false, idleChanged = false;
        };
        // The table only holds the current tick, so what it shows is collected at the end of each
        // run and compared once the watch has stopped.
        QList<Seen> seen;
        // What the grid shows at the end of each tick, under each view; then the next value.
        connect(vm.get(), &CommandViewModel::runFinished, this, [&] {
            const std::ptrdiff_t count = findRow(table->resultRows(), "count", 0);
            const std::ptrdiff_t idle = findRow(table->resultRows(), "idle", 0);
            // Runs after the last value are ignored, so there is exactly one entry per value.
            if (count < 0 || idle < 0 || seen.size() >= values.size())
                return;
            // Switches the view of the VALUE column and reads the same cell again; the recorded
            // number stays the same, only its presentation changes.
            const auto shown = [&](DeltaColumns::View view) {
                deltas->setView(QStringLiteral("VALUE"), view);
                return table->index(int(count), 1).data().toString();
            };
            Seen now;
            now.sincePrevious = shown(DeltaColumns::SincePrevious);
            now.rate = shown(DeltaColumns::RatePerSecond);
            now.sinceFirst = shown(DeltaColumns::SinceFirst);
            // Read last, so the column goes back to its plain numbers until the next tick.
            now.value = shown(DeltaColumns::Value);
            now.countChanged = table->index(int(count), 1).data(ResultTableModel::SinceStartRole).toBool();
            now.idleChanged = table->index(int(idle), 1).data(ResultTableModel::SinceStartRole).toBool();
            seen << now;
            // The cell is selected once, after the first tick, and has to be translated from the
            // table's index to the proxy's.
            if (seen.size() == 1) {
                const QModelIndex cell = proxy.mapFromSource(table->index(int(count), 1));
                selection.select(cell, QItemSelectionModel::Select);
            }
            // The list already contains this tick, so its size is the index of the next value:
            // after the first tick, values[1].
            if (seen.size() < values.size())
                writeCounter(values[seen.size()]);
        });
        WatchChart *chart = vm->watch()->timeline()->chart();
        vm->startWatch(std::chrono::milliseconds(150));
        QTRY_VERIFY_WITH_TIMEOUT(vm->watch()->watchHistory()->recordedTicks() >= 1 && !seen.isEmpty(), 10000);
        // chartSelection returns the reason for a refusal; an empty text means the chart was
        // opened. Its label joins the row's name and the column's.
        QCOMPARE(chart->chartSelection(&selection), QString());
        QCOMPARE(chart->labels(), QStringList{QStringLiteral("count · VALUE")});
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= values.size(), 20000);
        vm->stopWatch();
        // A run is seen when it finishes, but its tick may reach the file later, so this is waited
        // for separately.
        QTRY_VERIFY_WITH_TIMEOUT(vm->watch()->watchHistory()->recordedTicks() >= values.size(), 10000);

        const auto ticks = TickStore::ticks(vm->watch()->watchHistory()->sessionPath());
        for (int i = 0; i < values.size(); ++i) {
            QCOMPARE(seen[i].value, QString::number(values[i]));
            QCOMPARE(seen[i].sincePrevious, sincePrevious[i]);
            QCOMPARE(seen[i].sinceFirst, sinceFirst[i]);
            QCOMPARE(seen[i].countChanged, changedSinceStart[i]);
            QVERIFY(!seen[i].idleChanged);
            // The rate over the seconds between the two recorded ticks.
            QString rate;
            if (i > 0) {
                // The expected text is worked out from the recorded times and must match exactly,
                // so the grid has to use the same timestamps as the session file.
                const double seconds =
                    double(ticks[std::size_t(i)].timeMs - ticks[std::size_t(i) - 1].timeMs) / 1000;
                rate = QString::fromStdString(
                    derivedText(DeltaView::RatePerSecond, (values[i] - values[i - 1]) / seconds));
            }
            QCOMPARE(seen[i].rate, rate);
        }
        // One point per tick, at the tick's recorded time, read back from the file or added live.
        QTRY_VERIFY(!chart->loading());
        QVERIFY(chart->pointCount() >= values.size());
        for (int i = 0; i < values.size(); ++i) {
            QCOMPARE(chart->times()[std::size_t(i)], ticks[std::size_t(i)].timeMs);
            QCOMPARE(chart->values(0)[std::size_t(i)], std::optional<double>(values[i]));
        }
        QVERIFY(QString::fromStdString(chart->csv()).startsWith(QStringLiteral("time,count · VALUE\r\n")));
    }

    void chartRefusesWhatIsNoLine_data()
    {
        QTest::addColumn<QList<QPoint>>("cells"); // (column, row) of the grid
        QTest::addColumn<QString>("problem");
        QTest::newRow("nothing") << QList<QPoint>{} << "Select the numbers to chart first";
        QTest::newRow("text") << QList<QPoint>{{0, 0}} << "NAME is not a number";
        // The two cells share neither a column nor a row, so they form no single line of numbers.
        QTest::newRow("a block") << QList<QPoint>{{1, 0}, {2, 1}}
                                 << "Select numbers in one column, or in one row";
        QTest::newRow("one row across") << QList<QPoint>{{1, 0}, {2, 0}} << "";
    }
    void chartRefusesWhatIsNoLine()
    {
        QFETCH(QList<QPoint>, cells);
        QFETCH(QString, problem);
        // No watch runs here: the rows go straight into a table, as only the choice of cells is
        // tested.
        WatchTimeline timeline(nullptr);
        ResultTableModel table;
        table.setRows(rowsOf("x", "NAME A B\nidle 1 2\ncount 3 4\n"));
        ResultProxyModel proxy;
        proxy.setTableModel(&table);
        QItemSelectionModel selection(&proxy);
        // The point holds (column, row), whereas index() takes the row first.
        for (const QPoint &cell : cells)
            selection.select(proxy.index(cell.y(), cell.x()), QItemSelectionModel::Select);
        QCOMPARE(timeline.chart()->chartSelection(&selection), problem);
        // A refused selection must leave the chart closed as well as give a reason.
        QCOMPARE(timeline.chart()->isOpen(), problem.isEmpty());
    }

    // Stepping back shows an earlier tick in the same view (sort and filter stay); Pause holds
    // the display while the ticks go on being recorded; Live shows the newest again.
    void timelineStepsKeepTheView()
    {
        int tick = 0;
        // The counter goes up before the text is built, so run 3 gives a = 3, b = 30 and c = 300,
        // and the number shown tells which tick is in view.
        auto vm = watcher([&tick] {
            ++tick;
            return QStringLiteral("NAME N\na %1\nb %2\nc %3\n").arg(tick).arg(tick * 10).arg(tick * 100);
        });
        vm->setCommandText(QStringLiteral("cat counts"));
        ResultProxyModel proxy;
        proxy.setTableModel(vm->current()->tableModel());
        WatchTimeline *timeline = vm->watch()->timeline();
        vm->startWatch(std::chrono::milliseconds(60));
        // The view is the user's once the first table is there.
        QTRY_VERIFY_WITH_TIMEOUT(timeline->count() >= 1 && proxy.rowCount() == 3, 10000);
        // The filter leaves only row "a", so the one visible row shows the number of the tick.
        proxy.sort(0, Qt::DescendingOrder);
        proxy.setFilter(0, QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(timeline->count() >= 4, 10000);
        const auto shownN = [&] { return proxy.index(0, 1).data().toString(); };
        QCOMPARE(proxy.rowCount(), 1);

        // Live display ends at once, but the tick is loaded in the background, so its value is
        // waited for.
        timeline->stepTo(0);
        QVERIFY(!timeline->live());
        QTRY_VERIFY(!timeline->loading());
        QTRY_COMPARE(shownN(), QStringLiteral("1"));
        // The watch goes on recording while the first tick stays in view.
        const int recorded = vm->watch()->watchHistory()->recordedTicks();
        // Two more ticks give the display time to move on by mistake; it must still show 1
        // afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(vm->watch()->watchHistory()->recordedTicks() >= recorded + 2, 10000);
        QCOMPARE(shownN(), QStringLiteral("1"));
        QCOMPARE(proxy.sortColumn(), 0);
        QCOMPARE(proxy.sortOrder(), Qt::DescendingOrder);
        QCOMPARE(proxy.filterText(0), QStringLiteral("a"));
        QCOMPARE(proxy.rowCount(), 1);
        // The log steps back together with the table.
        QVERIFY(vm->current()->terminalOutput().contains(QStringLiteral("a 1\n")));

        timeline->stepBy(1);
        QTRY_VERIFY(!timeline->loading());
        QTRY_COMPARE(shownN(), QStringLiteral("2"));
        // Δ since the previous tick of a stepped-to tick compares with the tick before it.
        vm->current()->tableModel()->deltas()->setView(QStringLiteral("N"), DeltaColumns::SincePrevious);
        QCOMPARE(shownN(), QStringLiteral("+1"));
        vm->current()->tableModel()->deltas()->setView(QStringLiteral("N"), DeltaColumns::Value);

        timeline->goLive();
        QVERIFY(timeline->live());
        // Anything above 2 is newer than the tick last stepped to.
        QTRY_VERIFY(shownN().toInt() > 2);
        timeline->setPaused(true);
        const QString paused = shownN();
        // Recording is measured separately from the display: the count must rise while the shown
        // text stays the same.
        const int before = vm->watch()->watchHistory()->recordedTicks();
        QTRY_VERIFY_WITH_TIMEOUT(vm->watch()->watchHistory()->recordedTicks() >= before + 2, 10000);
        QCOMPARE(shownN(), paused);
        timeline->setPaused(false);
        // Checked without waiting: ending the pause shows the newest tick at once, not only when
        // the next run ends.
        QVERIFY(shownN().toInt() > paused.toInt());
        vm->stop();
        QCOMPARE(proxy.filterText(0), QStringLiteral("a"));
    }

    // Each tick's log and rows as shown and as recorded, however the log was written: the
    // first run's as it came, a tick's anew, and a tick like the one before not at all. The
    // grid marks what each tick changed.
    void ticksShowAndRecordTheirLog()
    {
        // The second output changes one cell of the first, and the third repeats the second, which
        // gives one changed and one unchanged tick.
        const QStringList outputs{"NAME N\na 1\nb 5\n", "NAME N\na 2\nb 5\n", "NAME N\na 2\nb 5\n"};
        int runs = 0;
        // The index stops at the last output, so runs beyond the third repeat it.
        auto vm = watcher([&] { return outputs[std::min<qsizetype>(runs++, outputs.size() - 1)]; });
        vm->setCommandText(QStringLiteral("cat counts"));
        ResultTableModel *table = vm->current()->tableModel();
        // Counts how often the log's lines are rebuilt, which shows whether an unchanged tick left
        // them alone.
        QSignalSpy logResets(vm->current()->terminalLines(), &QAbstractItemModel::modelReset);
        QStringList logs, marks;
        QList<qsizetype> resetsSoFar;
        // The next tick only once a run has ended: no tick is skipped, however slow the machine.
        connect(vm->current(), &CurrentRun::runStateChanged, this, [&] {
            // The timer is pushed out to a minute while a run is active and set to 10 ms once it
            // has ended. It can be null when no watch is on.
            if (vm->watch()->timer())
                vm->watch()->timer()->start(vm->current()->isRunning() ? 60000 : 10);
        });
        connect(vm.get(), &CommandViewModel::runFinished, this, [&] {
            logs << vm->current()->terminalOutput();
            resetsSoFar << logResets.size();
            // Marks are written as row and column, so a change of N in row a reads "a/N".
            QStringList marked;
            for (int r = 0; r < table->rowTotal(); ++r)
                for (int c = 0; c < table->columnTotal(); ++c)
                    if (table->index(r, c).data(ResultTableModel::ChangedRole).toBool())
                        marked << table->index(r, 0).data().toString() + QLatin1Char('/') +
                                      table->headerData(c, Qt::Horizontal).toString();
            marks << marked.join(QLatin1Char(' '));
        });
        // The interval is only a long default; the handler above sets the real pace.
        vm->startWatch(std::chrono::milliseconds(60000));
        QTRY_VERIFY_WITH_TIMEOUT(logs.size() >= 3 && vm->watch()->watchHistory()->recordedTicks() >= 3,
                                 20000);
        vm->stopWatch();
        QTRY_VERIFY(!vm->current()->isRunning());

        const auto ticks = TickStore::ticks(vm->watch()->watchHistory()->sessionPath());
        QVERIFY(ticks.size() >= 3);
        for (int i = 0; i < 3; ++i) {
            const QString expected = QStringLiteral(">> Local: cat counts\n>> Original Output\n") +
                                     outputs[i] + QStringLiteral("\n>> Done.");
            QCOMPARE(logs[i], expected);
            QCOMPARE(
                TickStore::load(vm->watch()->watchHistory()->sessionPath(), ticks[std::size_t(i)].sequence)
                    .log,
                expected);
        }
        // The first tick has nothing to differ from, and the mark of the second is gone again in
        // the third.
        QCOMPARE(marks.first(3), (QStringList{"", "a/N", ""}));
        // The counts are running totals: the second tick rebuilt the log, the third did not.
        QVERIFY(resetsSoFar[1] > resetsSoFar[0]);
        QCOMPARE(resetsSoFar[2], resetsSoFar[1]);
    }

    // A recorded session reopened: its ticks without running anything, the list of sessions
    // and deleting one.
    void sessionsReopenAndDelete()
    {
        const QString path = TickStore::createSession(watchDirectory(), "cat f", "Local", 1000);
        const ResultRows first = rowsOf("x", "NAME N\na 1\n"), last = rowsOf("x", "NAME N\na 4\n");
        TickStore::append(path, tickOf(1000, "one", first), TickLimits{});
        TickStore::append(path, tickOf(3000, "two", last), TickLimits{});
        // The canned output has only a header line, so a table with values in it can only come
        // from the recording.
        auto vm = watcher([] { return QStringLiteral("NAME N\n"); });
        vm->setCommandText(QStringLiteral("cat f"));
        vm->watch()->timeline()->openSession(path);
        QTRY_COMPARE(vm->watch()->timeline()->count(), 2);
        QVERIFY(vm->watch()->timeline()->replay());
        QVERIFY(!vm->current()->isRunning());
        // The session opens at its last tick, whose N is 4.
        QTRY_COMPARE(vm->current()->tableModel()->index(0, 1).data().toString(), QStringLiteral("4"));
        QCOMPARE(vm->current()->terminalOutput(), QStringLiteral("two"));
        // Uses the recorded times: (4 - 1) over the 3 - 1 = 2 seconds between the ticks.
        vm->current()->tableModel()->deltas()->setView(QStringLiteral("N"), DeltaColumns::RatePerSecond);
        QCOMPARE(vm->current()->tableModel()->index(0, 1).data().toString(), QStringLiteral("+1.5/s"));

        WatchSessionModel sessions;
        QSignalSpy loaded(&sessions, &WatchSessionModel::loaded);
        // The list is read in the background and reported through loaded, so its rows are checked
        // only after that signal.
        sessions.reload();
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(sessions.rowCount(), 1);
        const QModelIndex row = sessions.index(0);
        QCOMPARE(row.data(WatchSessionModel::CommandRole).toString(), QStringLiteral("cat f"));
        QCOMPARE(row.data(WatchSessionModel::TicksRole).toInt(), 2);
        sessions.remove(0);
        // Removing a session also loads the list again, which is the second signal; by then the
        // row and the file are both gone.
        QTRY_COMPARE(loaded.size(), 2);
        QCOMPARE(sessions.rowCount(), 0);
        QVERIFY(!QFileInfo::exists(path));
    }
};

// Written out rather than generated by a Qt Test macro, because the namespace has to be entered
// before the application object exists. A QCoreApplication is enough: the tests need an event
// loop, but no windows. The exit code is the number of failed tests.
int main(int argc, char **argv)
{
    // Before any thread starts: the full-disk test mounts a file system of its own.
    enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestWatchHistory test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_watch_history.moc"

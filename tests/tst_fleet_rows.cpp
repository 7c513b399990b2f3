/*
 * Checks how command output from several servers is merged into one table, folded by identical
 * answers, compared with a reference server, and extended with rows for servers that failed. Most
 * tests build their table through one helper, which parses each server's text on its own and then
 * merges the results under a "Server" column. Results are flattened to plain strings, so an
 * expected table can be written as a short list. Server-name folding and the retry delay are
 * tested directly, without a table.
 */
#include "core/group_rows.h"
#include "core/merge_rows.h"
#include "core/parser_factory.h"
#include "core/server_set.h"
#include "core/state_rows.h"
#include "services/fleet_watch.h"

#include <QTest>

using namespace tabulo;

namespace {

// Each server's output parsed as `command`'s and merged under "Server", as a run on several
// servers does.
ResultRows mergedOf(const std::string &command,
                    const std::vector<std::pair<std::string, std::string>> &outputs)
{
    std::vector<LabelledRows> parsed;
    // Each output is parsed separately because each carries its own header and may have different
    // columns; the order of `outputs` decides the order of the merged rows.
    for (const auto &[label, output] : outputs)
        parsed.push_back({label, ParserFactory::parse(command, output)});
    return mergeLabelledRows(parsed, "Server");
}

// Flattens each row to its cells joined by '|'. Column titles are left out, so tests that care
// about them check keys() separately. An empty last cell still shows as a trailing bar, as in
// "b|1|v|".
QStringList rowTexts(const ResultRows &rows)
{
    QStringList out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        QStringList cells;
        for (std::size_t c = 0; c < rows.columnCount(); ++c)
            cells << QString::fromUtf8(rows.cell(r, c).data(), qsizetype(rows.cell(r, c).size()));
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and fills the table of a slot from the one with the
// same name plus `_data`, running the test once per row. The slots share no fields, so their order
// doesn't matter.
class TestFleetRows : public QObject
{
    Q_OBJECT

private slots:
    void foldServerSet_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("folded");
        QTest::newRow("one name, no count") << QStringList{"db3"} << "db3";
        QTest::newRow("padded range") << QStringList{"web03", "web01", "web02"} << "web[01-03] (3)";
        QTest::newRow("gaps make several ranges")
            << QStringList{"web1", "web2", "web3", "web5", "web7", "web8"} << "web[1-3,5,7-8] (6)";
        QTest::newRow("unpadded widths fold") << QStringList{"n9", "n10", "n11"} << "n[9-11] (3)";
        // The leading zero in n09 fixes a width of two, so n10 joins it as 09-10, while n1 stays a
        // separate item.
        QTest::newRow("a padded and an unpadded one do not")
            << QStringList{"n09", "n10", "n1"} << "n[1,09-10] (3)";
        QTest::newRow("names without numbers, then families")
            << QStringList{"gamma", "alpha", "web2", "db1", "web1"} << "alpha,db1,gamma,web[1-2] (5)";
        QTest::newRow("last number folds, suffix kept")
            << QStringList{"rack1-node1.lan", "rack1-node2.lan"} << "rack1-node[1-2].lan (2)";
        QTest::newRow("host:port labels")
            << QStringList{"127.0.0.1:2201", "127.0.0.1:2202"} << "127.0.0.1:[2201-2202] (2)";
        // The number in parentheses counts distinct names: three entries go in, 2 is reported.
        QTest::newRow("duplicates count once") << QStringList{"a1", "a1", "a2"} << "a[1-2] (2)";
        // These twenty-digit numbers are consecutive, yet both names must be listed whole instead
        // of becoming a range.
        QTest::newRow("a number too long for a range")
            << QStringList{"id12345678901234567890", "id12345678901234567891"}
            << "id12345678901234567890,id12345678901234567891 (2)";
        QTest::newRow("empty name") << QStringList{""} << "";
    }
    void foldServerSet()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, folded);
        std::vector<std::string> list;
        for (const auto &name : names)
            list.push_back(name.toStdString());
        // The qualifier is needed: inside the class, the plain name would find this test slot and
        // not the function under test.
        QCOMPARE(QString::fromStdString(tabulo::foldServerSet(list)), folded);
    }

    // The shape of a version query on a fleet: 47 alike, 3 on another kernel.
    void oneAnswerPerServerFoldsByAnswer()
    {
        std::vector<std::pair<std::string, std::string>> outputs;
        for (int i = 1; i <= 50; ++i) {
            // Numbers below ten get a zero, so all fifty names have the same width and fold into
            // one padded family.
            const std::string name = (i < 10 ? "web0" : "web") + std::to_string(i);
            outputs.emplace_back(name,
                                 i == 7 || i == 48 || i == 49 ? "5.10.0-28-amd64\n" : "6.1.0-18-amd64\n");
        }
        const GroupedRows grouped = groupIdenticalRows(mergedOf("uname -r", outputs));
        QCOMPARE(rowTexts(grouped.rows), (QStringList{"web[01-06,08-47,50] (47)|47|6.1.0-18-amd64",
                                                      "web[07,48-49] (3)|3|5.10.0-28-amd64"}));
        // uname prints no header, so its single column goes by the key "1", after the two columns
        // that grouping puts first.
        QCOMPARE(grouped.rows.keys(), (std::vector<std::string>{"Server", "Count", "1"}));
        // Members are zero-based indexes into the merged rows, not server numbers: web07, web48
        // and web49 are rows 6, 47 and 48.
        QCOMPARE(grouped.members[1], (std::vector<std::uint32_t>{6, 47, 48}));
    }

    void groupingCases_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("outputs"); // "LABEL=output", \n in the output
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("several rows a server, one differs")
            << "x" << QStringList{"a=FS·Use%\n/·10%\n/var·20%\n", "b=FS·Use%\n/·10%\n/var·30%\n"}
            << QStringList{"a,b (2)|2|/|10%", "a|1|/var|20%", "b|1|/var|30%"};
        // Twice the same row on one server is two rows: folding must not hide one.
        QTest::newRow("a row repeated on one server")
            << "x" << QStringList{"a=K·L\nv·1\nv·1\n", "b=K·L\nv·1\n"}
            << QStringList{"a,b (2)|2|v|1", "a|1|v|1"};
        // A server whose output lacks a column has empty cells there: not the same row.
        QTest::newRow("a missing column differs")
            << "x" << QStringList{"a=K·L\nv·w\n", "b=K\nv\n"} << QStringList{"a|1|v|w", "b|1|v|"};
        QTest::newRow("a column titled Count")
            << "x" << QStringList{"a=Count\n3\n", "b=Count\n3\n"} << QStringList{"a,b (2)|2|3"};
        QTest::newRow("no rows") << "x" << QStringList{} << QStringList{};
    }
    void groupingCases()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, rows);
        std::vector<std::pair<std::string, std::string>> list;
        for (QString output : outputs) {
            // The dot stands for a column gap and is widened to three spaces before parsing, which
            // keeps the table rows short.
            output.replace(QStringLiteral("·"), QStringLiteral("   "));
            // Only the first '=' separates label from output, so output may contain more of them
            // but a label may not.
            const qsizetype eq = output.indexOf(QLatin1Char('='));
            list.emplace_back(output.left(eq).toStdString(), output.mid(eq + 1).toStdString());
        }
        const GroupedRows grouped = groupIdenticalRows(mergedOf(command.toStdString(), list));
        QCOMPARE(rowTexts(grouped.rows), rows);
        // Row texts carry no titles, so the renamed count column is checked here. The tag must
        // match the row's name exactly, or this check is silently skipped.
        if (QByteArray(QTest::currentDataTag()) == "a column titled Count")
            QCOMPARE(grouped.rows.keys()[1], std::string("Count (2)"));
    }

    void differences_data()
    {
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QStringList>(
            "kinds"); // per merged row: S(ame) R(eference) C(hanged: marks) M(issing)
        const QStringList fleet{"a=FS·Use%\n/·10%\n/var·20%\n", "b=FS·Use%\n/·10%\n/var·30%\n/srv·1%\n",
                                "c=FS·Use%\n/var·20%\n"};
        // Marks run Server, FS, Use%. For b, /var is 30% against 20%, so only the last cell is
        // marked (001); /srv has no counterpart in a, so everything but the label is marked (011).
        QTest::newRow("against a") << fleet << "a" << QStringList{"R", "R", "S", "C:001", "M:011", "S"};
        QTest::newRow("against c") << fleet << "c"
                                   << QStringList{"M:011", "S", "M:011", "C:001", "M:011", "R"};
        // With a single answer column, a different answer counts as missing from the reference,
        // not as changed.
        QTest::newRow("one answer a server")
            << QStringList{"a=6.1\n", "b=6.1\n", "c=5.10\n"} << "a" << QStringList{"R", "S", "M:01"};
        QTest::newRow("no such reference: every row missing")
            << QStringList{"a=6.1\n"} << "zz" << QStringList{"M:01"};
    }
    void differences()
    {
        QFETCH(QStringList, outputs);
        QFETCH(QString, reference);
        QFETCH(QStringList, kinds);
        std::vector<std::pair<std::string, std::string>> list;
        for (QString output : outputs) {
            output.replace(QStringLiteral("·"), QStringLiteral("   "));
            const qsizetype eq = output.indexOf(QLatin1Char('='));
            list.emplace_back(output.left(eq).toStdString(), output.mid(eq + 1).toStdString());
        }
        const ResultRows merged = mergedOf("x", list);
        const std::vector<RowDiff> diff = diffAgainstReference(merged, reference.toStdString());
        QStringList got;
        for (const RowDiff &row : diff) {
            // The kind's numeric value picks the letter, so "SRCM" must follow the order of the
            // enum's values.
            QString text = QString("SRCM").at(int(row.kind));
            if (!row.cells.empty()) {
                text += QLatin1Char(':');
                for (char c : row.cells)
                    text += c ? QLatin1Char('1') : QLatin1Char('0');
            }
            got << text;
        }
        QCOMPARE(got, kinds);
    }

    // Failed servers are rows too, after the answers; when nobody answered, under "State".
    void stateRows()
    {
        const ResultRows merged = mergedOf("x", {{"a", "K   L\nv   w\n"}});
        // The failure text takes the first cell after the label, and the remaining column stays
        // empty.
        QCOMPARE(rowTexts(withStateRows(merged, {{"b", "✗ timed out"}}, "Server")),
                 (QStringList{"a|v|w", "b|✗ timed out|"}));
        // An empty table has no columns to fill, so "State" is created next to the label column.
        const ResultRows none =
            withStateRows(ResultRows(), {{"b", "✗ refused"}, {"c", "✗ host key changed"}}, "Server");
        QCOMPARE(none.keys(), (std::vector<std::string>{"Server", "State"}));
        QCOMPARE(rowTexts(none), (QStringList{"b|✗ refused", "c|✗ host key changed"}));
    }

    // A server that failed is tried again after two intervals, then four, … at most five
    // minutes (or one interval when that is longer).
    void backOff_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("first failure skips one tick") << 1 << 2000 << 4000;
        // Three failures double the interval three times: 2000 × 8 = 16000.
        QTest::newRow("doubling") << 3 << 2000 << 16000;
        // Twelve doublings would give 8192000 ms, far above the limit of 300000.
        QTest::newRow("capped at five minutes") << 12 << 2000 << 300000;
        QTest::newRow("a long interval is its own cap") << 2 << 600000 << 600000;
    }
    void backOff()
    {
        QFETCH(int, failures);
        QFETCH(int, intervalMs);
        QFETCH(int, waitMs);
        QCOMPARE(FleetWatch::backOff(failures, std::chrono::milliseconds(intervalMs)).count(), waitMs);
    }
};

// Runs without a GUI application. The .moc include that follows is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestFleetRows)
#include "tst_fleet_rows.moc"

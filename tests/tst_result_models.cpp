#include "app/models/grid_export.h"
#include "app/models/grid_selection_model.h"
#include "app/models/log_lines_model.h"
#include "app/models/result_column_model.h"
#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "app/models/sampled_text_width.h"
#include "app/models/selection_text.h"
#include "core/column_index.h"
#include "core/natural_compare.h"
#include "core/parser_factory.h"
#include "core/refresh_match.h"
#include "model_test_support.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPersistentModelIndex>
#include <QRectF>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include <cmath>
#include <memory>

using namespace tabulo;

namespace {

// One whitespace-separated table as a command would print it: a header line, then rows.
QString table(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::vector<QRect> rects(std::initializer_list<QRect> list)
{
    return list;
}

QList<QRect> asList(const QVariantList &ranges)
{
    QList<QRect> out;
    for (const QVariant &v : ranges)
        out << v.toRect();
    return out;
}

// The cells the table marks as changed, as "row text/column title" (the row text being the
// `label` column's), sorted.
QStringList markedCells(const ResultTableModel &table, int label)
{
    QStringList marks;
    for (int r = 0; r < table.rowTotal(); ++r)
        for (int c = 0; c < table.columnTotal(); ++c)
            if (table.index(r, c).data(ResultTableModel::ChangedRole).toBool())
                marks << table.index(r, label).data().toString() + QLatin1Char('/') +
                             table.headerData(c, Qt::Horizontal).toString();
    marks.sort();
    return marks;
}

} // namespace

class TestResultModels : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ResultTableModel> m_table;
    std::unique_ptr<ResultProxyModel> m_proxy;
    std::unique_ptr<ResultColumnModel> m_columns;
    std::unique_ptr<GridSelectionModel> m_selection;
    std::unique_ptr<QAbstractItemModelTester> m_tableTester, m_proxyTester, m_columnsTester;

    void load(const QStringList &lines, const QString &command = QStringLiteral("t"))
    {
        QCOMPARE(m_table->loadText(command, table(lines)), QString());
    }

    // Saves the grid's view through the export, as the window does, and reads the file back.
    void saveView(int format, QByteArray &bytes)
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        GridExport exporter;
        exporter.setProxy(m_proxy.get());
        exporter.setColumns(m_columns.get());
        QSignalSpy finished(&exporter, &GridExport::finished);
        const QString path = dir.filePath(QStringLiteral("view.") + GridExport::suffix(format));
        QVERIFY(exporter.saveTo(QUrl::fromLocalFile(path), format));
        QVERIFY(!exporter.saveTo(QUrl::fromLocalFile(path), format)); // one at a time
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
    }

    // The next result of the same command, as a watch tick delivers it.
    void refresh(const QStringList &lines)
    {
        m_table->setRows(ParserFactory::parse("t", table(lines).toStdString()), true);
    }

    // The selected cells as "row text/column title", the row text being the first column's.
    QStringList selectedCells() const
    {
        QStringList out;
        for (const QModelIndex &i : m_selection->selectedIndexes())
            out << m_proxy->index(i.row(), 0).data().toString() + QLatin1Char('/') +
                       m_proxy->headerData(i.column(), Qt::Horizontal).toString();
        out.sort();
        return out;
    }

private slots:
    // The log keeps its text whole however it arrives: long lines are cut into display pieces
    // at character boundaries, pieces and chunks join back to the same text, and error lines
    // are the writer's.
    void logLinesKeepTheText_data()
    {
        QTest::addColumn<QStringList>("appends"); // each appended in turn
        QTest::addColumn<int>("longestPiece");    // in bytes
        const QString euro = QString(QChar(0x20AC));
        const QString face = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("short lines") << QStringList{"a\nb", "c\n", "d"} << 2;
        QTest::newRow("a long ASCII line") << QStringList{QString(4500, 'x')} << 2000;
        // 3-byte and 4-byte characters never fall apart at a cut.
        QTest::newRow("a long line of 3-byte characters") << QStringList{euro.repeated(1500)} << 1998;
        QTest::newRow("a long line of 4-byte characters, grown")
            << QStringList{face.repeated(300), face.repeated(400)} << 2000;
        // More than a chunk of bytes: lines go on across chunks.
        QTest::newRow("across chunks")
            << QStringList{QString("line of text\n").repeated(90000), euro.repeated(400000)} << 1998;
    }
    void logLinesKeepTheText()
    {
        QFETCH(QStringList, appends);
        QFETCH(int, longestPiece);
        LogLinesModel log;
        QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QString whole;
        for (const QString &tail : std::as_const(appends)) {
            log.append(tail);
            whole += tail;
        }
        const auto check = [&] {
            QCOMPARE(log.text(), whole);
            QString joined;
            int longest = 0;
            for (int r = 0; r < log.rowCount(); ++r) {
                const QString piece = log.index(r).data().toString();
                QVERIFY2(!piece.contains(QChar::ReplacementCharacter), qPrintable(QString::number(r)));
                longest = std::max(longest, int(piece.toUtf8().size()));
                joined += piece;
            }
            QCOMPARE(longest, longestPiece);
            QCOMPARE(joined, QString(whole).remove('\n'));
        };
        check();
        // The same pieces as views of one run's bytes, with the line feeds the reader found:
        // the same display lines, with nothing searched again.
        {
            const auto bytes = std::make_shared<const QByteArray>(whole.toUtf8());
            LogLinesModel viewed;
            QAbstractItemModelTester viewedTester(&viewed,
                                                  QAbstractItemModelTester::FailureReportingMode::QtTest);
            qsizetype at = 0;
            for (const QString &tail : std::as_const(appends)) {
                SharedBytes piece(bytes, QByteArrayView(*bytes).sliced(at, tail.toUtf8().size()));
                piece.linesKnown = true;
                for (qsizetype i = 0; i < piece.view.size(); ++i) {
                    if (piece.view[i] == '\n')
                        piece.lineEnds << i;
                }
                viewed.appendShared(piece);
                at += piece.view.size();
            }
            QCOMPARE(viewed.text(), whole);
            QCOMPARE(viewed.rowCount(), log.rowCount());
            for (int r = 0; r < log.rowCount(); ++r)
                QCOMPARE(viewed.index(r).data().toString(), log.index(r).data().toString());
            // A log that ends in a view goes on after it with text of its own.
            viewed.append(QStringLiteral("\nz"));
            QCOMPARE(viewed.text(), whole + QStringLiteral("\nz"));
            QCOMPARE(viewed.index(viewed.rowCount() - 1).data().toString(), QStringLiteral("z"));
        }
        // The same text prepared elsewhere (a watch tick's, off the GUI thread) and swapped in:
        // the same display lines; and it is the same text as either log, however cut in pieces.
        {
            LogLinesModel prepared;
            QAbstractItemModelTester preparedTester(&prepared,
                                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
            prepared.append(QStringLiteral("before"));
            LogLinesModel::Text text = LogLinesModel::prepare(whole, {}, LogLinesModel::kMaxShownLines);
            QVERIFY(LogLinesModel::sameText(log.snapshot(), text));
            QVERIFY(!LogLinesModel::sameText(prepared.snapshot(), text));
            QVERIFY(!LogLinesModel::sameText(log.snapshot(),
                                             LogLinesModel::prepare(whole + QLatin1Char('.'), {}, 100)));
            QSignalSpy reset(&prepared, &QAbstractItemModel::modelReset);
            prepared.setPrepared(std::move(text));
            QCOMPARE(reset.size(), 1);
            QCOMPARE(prepared.text(), whole);
            QCOMPARE(prepared.rowCount(), log.rowCount());
            for (int r = 0; r < log.rowCount(); ++r)
                QCOMPARE(prepared.index(r).data().toString(), log.index(r).data().toString());
            prepared.append(QStringLiteral("\nz"));
            QCOMPARE(prepared.text(), whole + QStringLiteral("\nz"));
        }
        log.append(QStringLiteral("\nz"));
        whole += QStringLiteral("\nz");
        check();
    }

    // A view is given the newest lines only, behind a first line that counts the others; the
    // text keeps them all, however the lines came (appended, with error marks, set whole).
    void logShowsTheNewestLines()
    {
        LogLinesModel log;
        log.setMaxShownLines(3);
        QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto shown = [&log] {
            QStringList rows;
            for (int r = 0; r < log.rowCount(); ++r)
                rows << log.index(r).data().toString();
            return rows;
        };
        log.append("a\nb");
        QCOMPARE(shown(), (QStringList{"a", "b"}));
        log.append("\nc\nd");
        QCOMPARE(shown(),
                 (QStringList{"⋯ 1 earlier line not shown here: Copy takes the whole log", "b", "c", "d"}));
        log.append("\n✗ Error: e\nf\ng", {1});
        QCOMPARE(log.rowCount(), 4);
        QCOMPARE(log.index(0).data().toString(),
                 QStringLiteral("⋯ 4 earlier lines not shown here: Copy takes the whole log"));
        QCOMPARE(log.index(1).data().toString(), QStringLiteral("✗ Error: e"));
        QVERIFY(log.index(1).data(LogLinesModel::IsErrorRole).toBool());
        QVERIFY(!log.index(0).data(LogLinesModel::IsErrorRole).toBool());
        QCOMPARE(log.text(), QStringLiteral("a\nb\nc\nd\n✗ Error: e\nf\ng"));
        log.setText("1\n2\n3\n4\n5");
        QCOMPARE(shown(),
                 (QStringList{"⋯ 2 earlier lines not shown here: Copy takes the whole log", "3", "4", "5"}));
        log.setPrepared(LogLinesModel::prepare("0\n1\n2\n3\n4\n5", {}, log.maxShownLines()));
        QCOMPARE(shown(),
                 (QStringList{"⋯ 3 earlier lines not shown here: Copy takes the whole log", "3", "4", "5"}));
        log.setText("x");
        QCOMPARE(shown(), QStringList{"x"});
    }

    void logErrorLinesAreTheWritersOwn()
    {
        LogLinesModel log;
        log.setText(">> Local: x\n✗ Error: printed by x", {});
        log.append("\n✗ Error: exit 1\nafter", {1});
        const auto isError = [&log](int row) {
            return log.index(row).data(LogLinesModel::IsErrorRole).toBool();
        };
        QCOMPARE(log.rowCount(), 4);
        QVERIFY(!isError(1));
        QVERIFY(isError(2));
        QVERIFY(!isError(3));
        // Replaced whole, the marks are the new text's; a mark inside a line marks nothing;
        // so too when the text was prepared elsewhere.
        for (const bool prepared : {false, true}) {
            const QString text = QStringLiteral("é\n✗ Stopped after 1 s\nrest");
            if (prepared)
                log.setPrepared(LogLinesModel::prepare(text, {2, 5}, log.maxShownLines()));
            else
                log.setText(text, {2, 5});
            QVERIFY(!isError(0));
            QVERIFY(isError(1));
            QVERIFY(!isError(2));
        }
    }

    // Names as the save dialog hands them over: a whole path typed as the name comes below the
    // folder shown and goes where it was typed; a name that is only the suffix is refused.
    void savePaths_data()
    {
        QTest::addColumn<QString>("given"); // HOME stands for a temporary folder
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "HOME/a.csv"
                               << "HOME/a.csv";
        QTest::newRow("typed whole path") << "HOME//HOME/sub/b.csv"
                                          << "HOME/sub/b.csv";
        QTest::newRow("suffix alone") << "HOME/.csv"
                                      << "";
        QTest::newRow("relative") << "c.csv"
                                  << "";
    }
    void savePaths()
    {
        QFETCH(QString, given);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid() && QDir(dir.path()).mkdir("sub"));
        given.replace("HOME", dir.path());
        written.replace("HOME", dir.path());
        load({"A B", "1 2"});
        GridExport exporter;
        exporter.setProxy(m_proxy.get());
        exporter.setColumns(m_columns.get());
        QSignalSpy finished(&exporter, &GridExport::finished);
        const QUrl url = given.startsWith('/') ? QUrl(QStringLiteral("file://") + given) : QUrl(given);
        QCOMPARE(exporter.saveTo(url, GridExport::Csv), !written.isEmpty());
        QVERIFY(finished.count() == 1 || finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).toBool(), !written.isEmpty());
        if (written.isEmpty()) {
            QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Not saved: the file needs a name"));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
            return;
        }
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY2(QFile::exists(written), qPrintable(finished.at(0).at(1).toString()));
    }

    void init()
    {
        m_table = std::make_unique<ResultTableModel>();
        m_proxy = std::make_unique<ResultProxyModel>();
        m_proxy->setTableModel(m_table.get());
        m_columns = std::make_unique<ResultColumnModel>();
        m_columns->setProxy(m_proxy.get());
        m_selection = std::make_unique<GridSelectionModel>();
        m_selection->setModel(m_proxy.get());
        m_selection->setColumns(m_columns.get());
        m_tableTester = std::make_unique<QAbstractItemModelTester>(
            m_table.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_proxyTester = std::make_unique<QAbstractItemModelTester>(
            m_proxy.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_columnsTester = std::make_unique<QAbstractItemModelTester>(
            m_columns.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        m_columnsTester.reset();
        m_proxyTester.reset();
        m_tableTester.reset();
        m_selection.reset();
        m_columns.reset();
        m_proxy.reset();
        m_table.reset();
    }

    void cellNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value"); // NaN: not a number
        const double none = std::nan("");
        QTest::newRow("integer") << "42" << 42.0;
        QTest::newRow("negative decimal") << "-3.5" << -3.5;
        QTest::newRow("leading point") << ".5" << 0.5;
        QTest::newRow("percent") << "12%" << 12.0;
        QTest::newRow("kilo") << "900K" << 900.0 * 1024;
        QTest::newRow("mega decimal") << "1.2M" << 1.2 * 1024 * 1024;
        QTest::newRow("gibi") << "1.7Gi" << 1.7 * 1024 * 1024 * 1024;
        QTest::newRow("kilobytes") << "4kB" << 4096.0;
        QTest::newRow("bytes") << "512B" << 512.0;
        QTest::newRow("blanks around") << " 7 " << 7.0;
        QTest::newRow("dash") << "-" << none;
        QTest::newRow("address") << "10.0.0.1" << none;
        QTest::newRow("time") << "12:30" << none;
        QTest::newRow("unit alone") << "K" << none;
        QTest::newRow("word after number") << "3 apples" << none;
        QTest::newRow("lower m is not a unit") << "5m" << none;
        QTest::newRow("plus sign") << "+2.5" << 2.5;
        QTest::newRow("past a double's range") << QString(400, '9') << HUGE_VAL;
        QTest::newRow("below a double's range") << "0." + QString(400, '0') + "1" << 0.0;
    }

    void cellNumbers()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        const auto n = cellNumber(text.toStdString());
        if (std::isnan(value))
            QVERIFY2(!n, qPrintable(QString::number(n.value_or(0))));
        else {
            QVERIFY(n);
            QCOMPARE(*n, value);
        }
    }

    void cellOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("numbers by value") << "9"
                                          << "10" << -1;
        QTest::newRow("decimals by value") << "1.10"
                                           << "1.5" << -1;
        QTest::newRow("negative first") << "-2"
                                        << "1" << -1;
        QTest::newRow("natural text") << "file2"
                                      << "file10" << -1;
        QTest::newRow("natural leading zeros equal") << "file02"
                                                     << "file2" << 0;
        QTest::newRow("case ignored") << "Apple"
                                      << "apple" << 0;
        QTest::newRow("case ignored in order") << "apple"
                                               << "Banana" << -1;
        QTest::newRow("sizes K before M") << "900K"
                                          << "1.2M" << -1;
        QTest::newRow("sizes M before G") << "1.2M"
                                          << "3G" << -1;
        QTest::newRow("binary sizes") << "512Mi"
                                      << "1.7Gi" << -1;
        QTest::newRow("plain bytes before kilo") << "1000"
                                                 << "1K" << -1;
        QTest::newRow("numbers before text") << "100"
                                             << "abc" << -1;
        QTest::newRow("text before empty") << "zzz"
                                           << "" << -1;
        QTest::newRow("number before blank") << "1"
                                             << "  " << -1;
        QTest::newRow("empties equal") << ""
                                       << " " << 0;
        QTest::newRow("long digit runs") << "id99999999999999999999"
                                         << "id100000000000000000000" << -1;
        QTest::newRow("addresses naturally") << "10.0.0.9"
                                             << "10.0.0.10" << -1;
        QTest::newRow("prefix first") << "abc"
                                      << "abcd" << -1;
        QTest::newRow("months in calendar order") << "Dec"
                                                  << "Jan" << 1;
        QTest::newRow("process start dates by month") << "Jul13"
                                                      << "Dec14" << -1;
        QTest::newRow("same month by day") << "Dec9"
                                           << "Dec14" << -1;
        QTest::newRow("full and short month names, any case") << "march"
                                                              << "FEB" << 1;
        QTest::newRow("months before other text") << "Dec"
                                                  << "apple" << -1;
        QTest::newRow("numbers before months") << "31"
                                               << "Jan" << -1;
        QTest::newRow("a month name must end the word") << "Mayday"
                                                        << "Junk" << 1;
        // ls -l dates: a year means older than half a year, a time of day within it.
        QTest::newRow("listing dates by year, not month") << "Mar 14  2023"
                                                          << "Jan  2  2024" << -1;
        QTest::newRow("listing date with a time after one with a year") << "Dec  1 10:00"
                                                                        << "Mar 14  2023" << 1;
        QTest::newRow("listing dates on one day by time") << "Jan  5 09:00"
                                                          << "Jan  5 10:30" << -1;
        QTest::newRow("utf8 after ascii") << "zeta"
                                          << "élan" << -1;
    }

    void cellOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int ab = compareCells(a.toStdString(), b.toStdString());
        const int ba = compareCells(b.toStdString(), a.toStdString());
        QCOMPARE((ab > 0) - (ab < 0), sign);
        QCOMPARE((ba > 0) - (ba < 0), -sign);
    }

    // Sizes such as "1.5G" must sort by value under a locale whose decimal mark is a comma:
    // the application takes LC_NUMERIC from the environment.
    void sortUnderCommaLocale()
    {
        const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("the de_DE.UTF-8 locale is missing (scripts/install-deps.sh installs locales-all)");
            QSKIP("no de_DE.UTF-8 locale on this machine");
        }
        std::vector<std::string> sizes{"1.5G", "1.2G", "900M", "1.25G", "2,5G"};
        std::stable_sort(sizes.begin(), sizes.end(),
                         [](const std::string &a, const std::string &b) { return compareCells(a, b) < 0; });
        std::setlocale(LC_NUMERIC, previous.c_str());
        QCOMPARE(sizes, (std::vector<std::string>{"900M", "1.2G", "1.25G", "1.5G", "2,5G"}));
    }

    void sortOrders_data()
    {
        QTest::addColumn<QStringList>("cells"); // one cell a row; "" gives an empty cell
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        QTest::newRow("numbers") << QStringList{"10", "9", "100", "-1", "2.5"}
                                 << QStringList{"-1", "2.5", "9", "10", "100"}
                                 << QStringList{"100", "10", "9", "2.5", "-1"};
        QTest::newRow("natural names") << QStringList{"file10", "file2", "File1", "file"}
                                       << QStringList{"file", "File1", "file2", "file10"}
                                       << QStringList{"file10", "file2", "File1", "file"};
        QTest::newRow("human sizes") << QStringList{"3G", "1.2M", "900K", "4.0K", "12"}
                                     << QStringList{"12", "4.0K", "900K", "1.2M", "3G"}
                                     << QStringList{"3G", "1.2M", "900K", "4.0K", "12"};
        QTest::newRow("binary sizes")
            << QStringList{"1.7Gi", "512Mi", "0B"} << QStringList{"0B", "512Mi", "1.7Gi"}
            << QStringList{"1.7Gi", "512Mi", "0B"};
        QTest::newRow("empty cells last both ways")
            << QStringList{"", "b", "", "a"} << QStringList{"a", "b", "", ""}
            << QStringList{"b", "a", "", ""};
        QTest::newRow("numbers before words")
            << QStringList{"x", "-", "5", "40"} << QStringList{"5", "40", "-", "x"}
            << QStringList{"x", "-", "40", "5"};
    }

    void sortOrders()
    {
        QFETCH(QStringList, cells);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        // A first column numbers the rows so that an empty second cell stays a row.
        QStringList lines{QStringLiteral("N V")};
        for (int i = 0; i < cells.size(); ++i)
            lines << QString::number(i) + QLatin1Char(' ') + cells[i];
        load(lines);

        QSignalSpy sortSpy(m_proxy.get(), &ResultProxyModel::sortChanged);
        m_proxy->cycleSort(1);
        QCOMPARE(m_proxy->sortColumn(), 1);
        QCOMPARE(m_proxy->sortOrder(), Qt::AscendingOrder);
        QCOMPARE(column(*m_proxy, 1), ascending);
        m_proxy->cycleSort(1);
        QCOMPARE(m_proxy->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(column(*m_proxy, 1), descending);
        m_proxy->cycleSort(1);
        QCOMPARE(m_proxy->sortColumn(), -1);
        QCOMPARE(column(*m_proxy, 1), cells);
        QCOMPARE(sortSpy.count(), 3);
    }

    void sortIsStable()
    {
        load({"K V", "b 1", "a 2", "b 3", "a 4", "B 5"});
        m_proxy->sort(0, Qt::AscendingOrder);
        QCOMPARE(column(*m_proxy, 1), (QStringList{"2", "4", "1", "3", "5"}));
        m_proxy->sort(0, Qt::DescendingOrder);
        QCOMPARE(column(*m_proxy, 1), (QStringList{"1", "3", "5", "2", "4"}));
    }

    // A table large enough builds the indexes of a sort or filter on a worker: the header
    // says the new sort at once, the rows follow when the indexes are in. An edit made
    // meanwhile is in the order; a new result drops the work.
    void largeTablesSortAndFilterOnAWorker()
    {
        const auto settle = [] {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::sendPostedEvents();
        };
        load({"N V", "a 3", "b 10", "c 2", "d 7"});
        m_proxy->setBackgroundRows(4);
        QSignalSpy busy(m_proxy.get(), &ResultProxyModel::busyChanged);
        m_proxy->sort(1, Qt::AscendingOrder);
        QCOMPARE(m_proxy->sortColumn(), 1);
        QVERIFY(m_proxy->isBusy());
        QCOMPARE(column(*m_proxy, 0), (QStringList{"a", "b", "c", "d"}));
        QTRY_VERIFY(!m_proxy->isBusy());
        QCOMPARE(busy.count(), 2);
        QCOMPARE(column(*m_proxy, 0), (QStringList{"c", "a", "d", "b"}));

        // Sorting the other way needs no new index: done at once.
        m_proxy->sort(1, Qt::DescendingOrder);
        QVERIFY(!m_proxy->isBusy());
        QCOMPARE(column(*m_proxy, 0), (QStringList{"b", "d", "a", "c"}));

        m_proxy->setFilter(0, QStringLiteral("A"));
        m_proxy->setFilter(0, QStringLiteral("b")); // the last text typed is the one applied
        QVERIFY(m_proxy->isBusy());
        QTRY_VERIFY(!m_proxy->isBusy());
        QCOMPARE(column(*m_proxy, 0), (QStringList{"b"}));
        m_proxy->clearFilters();

        // Edited while the worker sorts: what it built is void and is built again.
        m_proxy->sort(0, Qt::AscendingOrder);
        QVERIFY(m_proxy->isBusy());
        QVERIFY(m_table->setData(m_table->index(1, 0), QStringLiteral("e")));
        QTRY_VERIFY(!m_proxy->isBusy());
        QCOMPARE(column(*m_proxy, 0), (QStringList{"a", "c", "d", "e"}));

        QVERIFY(m_table->setData(m_table->index(2, 1), QStringLiteral("5")));
        m_proxy->sort(1, Qt::AscendingOrder);
        QVERIFY(m_proxy->isBusy());
        load({"N V", "x 1", "y 2", "z 3", "w 0"});
        QVERIFY(!m_proxy->isBusy());
        settle();
        QVERIFY(!m_proxy->isBusy());
        QCOMPARE(m_proxy->sortColumn(), -1);
        QCOMPARE(column(*m_proxy, 0), (QStringList{"x", "y", "z", "w"}));
    }

    // A new result resets the columns and fits every width: the views are told to lay out
    // once, after that event (each time is a build of the whole visible table); a width
    // dragged by hand is told at once.
    void newResultLaysTheGridOutOnce()
    {
        load({"A B C", "1 2 3"});
        QCoreApplication::sendPostedEvents();
        QSignalSpy geometry(m_columns.get(), &ResultColumnModel::geometryChanged);
        load({"X Y Z W", "1 2 3 4"});
        m_columns->setWidths({40, 50, 60, 70});
        QCOMPARE(geometry.count(), 0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(geometry.count(), 1);
        QCOMPARE(m_columns->columnX(3), 150.0);
        m_columns->setWidth(0, 45);
        QCOMPARE(geometry.count(), 2);
    }

    void filters_data()
    {
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("names"); // column NAME of the rows left, in order
        QTest::newRow("none") << QList<int>{} << QStringList{}
                              << QStringList{"alpha", "Beta", "gamma", "délta", "ÉCHO"};
        QTest::newRow("substring ignoring case")
            << QList<int>{0} << QStringList{"A"} << QStringList{"alpha", "Beta", "gamma", "délta"};
        QTest::newRow("non-ascii ignoring case") << QList<int>{0} << QStringList{"éc"} << QStringList{"ÉCHO"};
        QTest::newRow("two columns both must match")
            << QList<int>{0, 1} << QStringList{"a", "root"} << QStringList{"alpha", "gamma", "délta"};
        QTest::newRow("nothing matches") << QList<int>{1} << QStringList{"nobody"} << QStringList{};
        QTest::newRow("empty text is no filter")
            << QList<int>{1} << QStringList{""} << QStringList{"alpha", "Beta", "gamma", "délta", "ÉCHO"};
    }

    void filters()
    {
        QFETCH(QList<int>, columns);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, names);
        load({"NAME USER", "alpha root", "Beta www", "gamma root", "délta Root2", "ÉCHO www"});
        for (int i = 0; i < columns.size(); ++i)
            m_proxy->setFilter(columns[i], texts[i]);
        QCOMPARE(column(*m_proxy, 0), names);
        QCOMPARE(m_proxy->rowTotal(), static_cast<int>(names.size()));
        QCOMPARE(m_proxy->sourceRowTotal(), 5);

        int active = 0;
        for (const QString &t : texts)
            active += t.isEmpty() ? 0 : 1;
        QCOMPARE(m_proxy->activeFilters().size(), active);
        m_proxy->clearFilters();
        QCOMPARE(m_proxy->rowTotal(), 5);
        QVERIFY(m_proxy->activeFilters().isEmpty());
    }

    void filterKeepsSortAndSelectionFollowsRows()
    {
        load({"NAME SIZE", "a 3G", "b 1K", "c 10M", "d 2K"});
        m_proxy->sort(1, Qt::DescendingOrder);
        QCOMPARE(column(*m_proxy, 0), (QStringList{"a", "c", "d", "b"}));
        const QPersistentModelIndex c(m_proxy->index(1, 0));
        const QPersistentModelIndex b(m_proxy->index(3, 0));
        m_proxy->setFilter(1, QStringLiteral("M"));
        QCOMPARE(column(*m_proxy, 0), (QStringList{"c"}));
        QCOMPARE(c.row(), 0);
        QCOMPARE(c.data().toString(), QStringLiteral("c"));
        QVERIFY(!b.isValid());
        m_proxy->setFilter(1, QString());
        QCOMPARE(column(*m_proxy, 0), (QStringList{"a", "c", "d", "b"}));
        QCOMPARE(c.row(), 1);
    }

    void selectionFollowsSortAndFilter()
    {
        load({"NAME SIZE", "a 3", "b 1", "c 2", "d 4"});
        m_selection->selectCell(0, 0);              // a
        m_selection->selectCell(2, 1, false, true); // c/SIZE, beside it
        m_selection->selectCell(3, 1, true, false); // stretched to d/SIZE
        QCOMPARE(selectedCells(), (QStringList{"a/NAME", "c/SIZE", "d/SIZE"}));
        m_proxy->sort(1, Qt::DescendingOrder); // d a c b
        QCOMPARE(selectedCells(), (QStringList{"a/NAME", "c/SIZE", "d/SIZE"}));
        QCOMPARE(m_proxy->index(m_selection->currentRow(), 0).data().toString(), QStringLiteral("d"));
        // Rows filtered out leave the selection, and do not come back with them.
        m_proxy->setFilter(0, QStringLiteral("a"));
        QCOMPARE(selectedCells(), (QStringList{"a/NAME"}));
        m_proxy->setFilter(0, QString());
        QCOMPARE(selectedCells(), (QStringList{"a/NAME"}));
        QCOMPARE(m_selection->selectedText(), QStringLiteral("a\n"));
    }

    void refreshKeepsView_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("shown");    // PID column, as the view shows it afterwards
        QTest::addColumn<QStringList>("selected"); // "PID/title" of the selected cells
        QTest::addColumn<QStringList>("changed");  // "PID/title" of the cells marked changed

        // Sorted by CPU descending, filtered to user "root".
        QTest::newRow("rows move, change, go and come")
            << QStringList{"USER PID CPU CMD", "root 10 5 a", "root 20 9 b", "me 30 1 c", "root 40 1 d"}
            << QStringList{"USER PID CPU CMD", "root 40 7 d", "root 20 2 b", "me 30 1 c", "root 50 3 e"}
            << QStringList{"40", "50", "20"} << QStringList{"20/CPU"}
            << QStringList{"20/CPU", "40/CPU", "50/CMD", "50/CPU", "50/PID", "50/USER"};
        QTest::newRow("the selected row goes")
            << QStringList{"USER PID CPU CMD", "root 10 5 a", "root 20 9 b", "root 40 1 d"}
            << QStringList{"USER PID CPU CMD", "root 10 5 a", "root 40 1 d"} << QStringList{"10", "40"}
            << QStringList{"10/CPU"} << QStringList{};
        QTest::newRow("repeated keys pair up in order")
            << QStringList{"USER PID CPU CMD", "root 20 1 x", "root 20 9 y", "root 40 5 z"}
            << QStringList{"USER PID CPU CMD", "root 20 2 x", "root 20 9 q", "root 40 5 z"}
            << QStringList{"20", "40", "20"} << QStringList{"20/CPU", "40/CPU"}
            << QStringList{"20/CMD", "20/CPU"};
    }

    void refreshKeepsView()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, changed);

        load(before);
        m_proxy->sort(2, Qt::DescendingOrder);
        m_proxy->setFilter(0, QStringLiteral("root"));
        m_columns->moveColumn(1, 0); // PID first
        m_columns->setFrozen(0, true);
        m_columns->setHidden(3, true); // CMD
        m_columns->setWidth(2, 77);
        QCOMPARE(titles(*m_proxy), (QStringList{"PID", "USER", "CPU", "CMD"}));
        // The CPU cells of the first two shown rows, the second of them current.
        m_selection->selectCell(0, 2);
        m_selection->selectCell(1, 2, true);
        const QString current = m_proxy->index(m_selection->currentRow(), 0).data().toString();

        QSignalSpy proxyReset(m_proxy.get(), &QAbstractItemModel::modelReset);
        QSignalSpy columnsReset(m_columns.get(), &QAbstractItemModel::modelReset);
        refresh(after);
        QCOMPARE(proxyReset.count(), 0);
        QCOMPARE(columnsReset.count(), 0);
        QCOMPARE(m_proxy->sortColumn(), 2);
        QCOMPARE(m_proxy->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(m_proxy->filterText(1), QStringLiteral("root"));
        QCOMPARE(titles(*m_proxy), (QStringList{"PID", "USER", "CPU", "CMD"}));
        QCOMPARE(m_columns->frozenCount(), 1);
        QVERIFY(m_columns->isHidden(3));
        QCOMPARE(m_columns->width(2), 77.0);
        QCOMPARE(column(*m_proxy, 0), shown);

        QCOMPARE(selectedCells(), selected);
        if (shown.contains(current))
            QCOMPARE(m_proxy->index(m_selection->currentRow(), 0).data().toString(), current);
        else
            QCOMPARE(m_selection->currentRow(), -1);

        QCOMPARE(markedCells(*m_table, 1), changed);
        QSignalSpy cleared(m_proxy.get(), &QAbstractItemModel::dataChanged);
        m_table->clearChanges();
        QCOMPARE(cleared.isEmpty(), changed.isEmpty());
        for (int r = 0; r < m_proxy->rowCount(); ++r)
            QVERIFY(!m_proxy->index(r, 2).data(ResultTableModel::ChangedRole).toBool());
    }

    // Rows of several servers: a PID is unique only with its server, so when one server drops
    // out, another server's row with the same PID is not taken for it.
    void refreshOfSeveralServers()
    {
        load({"Server PID CMD", "a 1 x", "b 1 y", "b 2 z"});
        m_selection->selectCell(1, 2); // b's PID 1
        refresh({"Server PID CMD", "b 1 y", "b 2 z"});
        QCOMPARE(selectedCells(), QStringList{"b/CMD"});
        QCOMPARE(m_proxy->index(m_selection->currentRow(), 1).data().toString(), QStringLiteral("1"));
        for (int r = 0; r < m_table->rowTotal(); ++r)
            for (int c = 0; c < m_table->columnTotal(); ++c)
                QVERIFY2(!m_table->index(r, c).data(ResultTableModel::ChangedRole).toBool(),
                         qPrintable(QStringLiteral("%1,%2").arg(r).arg(c)));
    }

    // A refresh marks what is news against what the grid showed, the user's edits included,
    // however the rows were matched: here, ahead (off the GUI thread, as a watch tick does),
    // or ahead for other rows than the shown ones (not used).
    void refreshMarksAgainstWhatWasShown_data()
    {
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("matched");
        QTest::addColumn<QStringList>("changed"); // "A/title" of the marked cells
        for (const char *matched : {"here", "ahead", "ahead for other rows"}) {
            QTest::addRow("the new text is the edit, matched %s", matched)
                << QStringList{"A B", "1 z", "2 y", "3 u"} << QString(matched) << QStringList{};
            QTest::addRow("the edited cell's text stays, matched %s", matched)
                << QStringList{"A B", "1 x", "2 w", "3 u"} << QString(matched) << QStringList{"1/B", "2/B"};
            QTest::addRow("a row goes, one comes, matched %s", matched)
                << QStringList{"A B", "3 u", "4 v", "1 z"} << QString(matched) << QStringList{"4/A", "4/B"};
        }
    }
    void refreshMarksAgainstWhatWasShown()
    {
        QFETCH(QStringList, after);
        QFETCH(QString, matched);
        QFETCH(QStringList, changed);
        load({"A B", "1 x", "2 y", "3 u"});
        QVERIFY(m_table->setData(m_table->index(0, 1), QStringLiteral("z")));
        m_selection->selectCell(2, 1); // row "3"
        ResultRows rows = ParserFactory::parse("t", table(after).toStdString());
        std::shared_ptr<const RefreshMatch> match;
        if (matched == QLatin1String("ahead"))
            match = std::make_shared<const RefreshMatch>(matchRefresh(m_table->resultRows(), rows));
        else if (matched == QLatin1String("ahead for other rows"))
            match = std::make_shared<const RefreshMatch>(
                matchRefresh(ParserFactory::parse("t", table({"A B", "3 u", "2 y"}).toStdString()), rows));
        m_table->setRows(rows, true, match);

        QCOMPARE(markedCells(*m_table, 0), changed);
        QCOMPARE(selectedCells(), QStringList{"3/B"});
    }

    void refreshWithOtherColumnsStartsFresh()
    {
        load({"A B", "1 x", "2 y"});
        m_proxy->sort(0, Qt::DescendingOrder);
        m_columns->setWidth(0, 50);
        QSignalSpy reset(m_columns.get(), &QAbstractItemModel::modelReset);
        refresh({"A C", "1 x", "2 y"});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(m_proxy->sortColumn(), -1);
        QCOMPARE(m_columns->width(0), 0.0);
        QVERIFY(!m_table->index(0, 1).data(ResultTableModel::ChangedRole).toBool());
    }

    void exportMatchesView_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("csv") << int(GridExport::Csv)
                             << QStringLiteral("SIZE,NAME\r\n4,\"q|\"\"r\"\", s\nt\"\r\n3,a\r\n2,c\r\n");
        QTest::newRow("tsv") << int(GridExport::Tsv)
                             << QStringLiteral("SIZE\tNAME\n4\tq|\"r\", s\\nt\n3\ta\n2\tc\n");
        QTest::newRow("json") << int(GridExport::Json)
                              << QStringLiteral("[\n{\"SIZE\":\"4\",\"NAME\":\"q|\\\"r\\\", s\\nt\"},\n"
                                                "{\"SIZE\":\"3\",\"NAME\":\"a\"},\n"
                                                "{\"SIZE\":\"2\",\"NAME\":\"c\"}\n]\n");
        QTest::newRow("markdown") << int(GridExport::Markdown)
                                  << QStringLiteral("| SIZE | NAME |\n| --- | --- |\n"
                                                    "| 4 | q\\|\"r\", s<br>t |\n| 3 | a |\n| 2 | c |\n");
    }

    // Hidden columns left out, the others in their order, rows sorted and filtered, the
    // edited text as edited; the file and the text agree.
    void exportMatchesView()
    {
        QFETCH(int, format);
        QFETCH(QString, expected);
        load({"NAME SIZE KIND", "a 3 x", "b 1 x", "c 2 x", "d 4 x"});
        QVERIFY(m_proxy->setData(m_proxy->index(3, 0), QStringLiteral("q|\"r\", s\nt")));
        QVERIFY(m_proxy->setData(m_proxy->index(1, 2), QStringLiteral("y")));
        m_proxy->sort(1, Qt::DescendingOrder);
        m_proxy->setFilter(2, QStringLiteral("x")); // b goes
        m_columns->moveColumn(1, 0);                // SIZE first
        m_columns->setHidden(2, true);              // KIND, which still filters
        QCOMPARE(column(*m_proxy, 1).mid(1), (QStringList{"a", "c"}));

        const auto view = GridExport::snapshot(*m_proxy, m_columns.get());
        QCOMPARE(QString::fromUtf8(GridExport::render(*view, GridExport::Format(format))), expected);
        QByteArray saved;
        saveView(format, saved);
        QCOMPARE(QString::fromUtf8(saved), expected);
    }

    // A view far larger than one piece of the file, with cells that every format escapes and
    // an edit: the file, written piece by piece as it is formatted, holds the same bytes as
    // the document made whole.
    void largeExportIsWrittenInPiecesUnchanged_data()
    {
        QTest::addColumn<int>("format");
        for (const int format : {GridExport::Csv, GridExport::Tsv, GridExport::Json, GridExport::Markdown})
            QTest::newRow(qPrintable(GridExport::suffix(format))) << format;
    }
    void largeExportIsWrittenInPiecesUnchanged()
    {
        QFETCH(int, format);
        QStringList lines{"ID NAME NOTE"};
        for (int i = 0; i < 20000; ++i)
            lines << QStringLiteral("%1 n%2 a,\"|\\%3\t").arg(i).arg((i * 7919) % 20000).arg(i % 13);
        load(lines);
        QVERIFY(m_proxy->setData(m_proxy->index(1, 2), QStringLiteral("line\nbreak"))); // ID 1 stays
        m_proxy->sort(1, Qt::DescendingOrder);
        m_proxy->setFilter(0, QStringLiteral("1"));
        m_columns->moveColumn(2, 0);

        const QByteArray whole =
            GridExport::render(*GridExport::snapshot(*m_proxy, m_columns.get()), GridExport::Format(format));
        QVERIFY2(whole.size() > 4 * 65536, qPrintable(QString::number(whole.size())));
        QVERIFY(whole.contains("line\\nbreak") || whole.contains("line\nbreak") ||
                whole.contains("line<br>break"));
        QByteArray saved;
        saveView(format, saved);
        QVERIFY(saved == whole);
    }

    void exportFailureIsReported()
    {
        load({"A", "1"});
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        GridExport exporter;
        exporter.setProxy(m_proxy.get());
        QSignalSpy finished(&exporter, &GridExport::finished);
        QVERIFY(exporter.saveTo(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/x.csv"))),
                                GridExport::Csv));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(finished.at(0).at(1).toString().startsWith(QStringLiteral("Not saved: ")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing/x.csv"))));
    }

    void columnsMoveFreezeAndHide()
    {
        load({"A B C D", "1 2 3 4"});
        m_proxy->sort(2, Qt::AscendingOrder);
        m_proxy->setFilter(3, QStringLiteral("4"));
        m_columns->setWidth(2, 120);

        QVERIFY(m_columns->moveColumn(2, 0));
        QCOMPARE(titles(*m_proxy), (QStringList{"C", "A", "B", "D"}));
        QCOMPARE(m_proxy->sortColumn(), 0);   // the sort stays with its column
        QCOMPARE(m_columns->width(0), 120.0); // and so does the width
        QCOMPARE(m_proxy->sourceColumn(0), 2);
        QCOMPARE(m_proxy->filterText(3), QStringLiteral("4"));

        m_columns->setFrozen(3, true); // D leads, frozen
        QCOMPARE(titles(*m_proxy), (QStringList{"D", "C", "A", "B"}));
        QCOMPARE(m_columns->frozenCount(), 1);
        m_columns->setFrozen(2, true); // A joins the frozen block at its end
        QCOMPARE(titles(*m_proxy), (QStringList{"D", "A", "C", "B"}));
        QVERIFY(m_columns->moveColumn(0, 3)); // moves stay inside their block
        QCOMPARE(titles(*m_proxy), (QStringList{"A", "D", "C", "B"}));
        m_columns->setFrozen(0, false); // A leads the scrolling block again
        QCOMPARE(titles(*m_proxy), (QStringList{"D", "A", "C", "B"}));
        QCOMPARE(m_columns->frozenCount(), 1);
        QCOMPARE(m_proxy->activeFilters().first().toMap().value("column").toInt(), 0);

        QVERIFY(m_columns->setHidden(1, true));
        QVERIFY(m_columns->setHidden(2, true));
        QVERIFY(m_columns->setHidden(3, true));
        QVERIFY(!m_columns->setHidden(0, true)); // the last visible column stays
        QCOMPARE(m_columns->hiddenCount(), 3);
        m_columns->showAll();
        QCOMPARE(m_columns->hiddenCount(), 0);
    }

    // The Qt-free index the proxy sorts and filters by: one entry per distinct text, ranks
    // shared by texts that compare equal, rows placed stably with empty cells last.
    void columnIndexRanks()
    {
        const std::vector<std::string> cells{"b", "10", "", "9", "b", "B", " "};
        ColumnIndex ix(cells.size(), [&](std::size_t r) { return std::string_view(cells[r]); });
        QCOMPARE(ix.valueCount(), std::size_t(6)); // "b" twice is one text; "B" and " " are others
        QCOMPARE(ix.valueOf(4), ix.valueOf(0));
        QCOMPARE(ix.rankOf(ix.valueOf(5)), ix.rankOf(ix.valueOf(0))); // "B" ranks with "b"
        QCOMPARE(ix.rankCount(), 4u);                                 // 9, 10, b/B, blank
        QCOMPARE(ix.sortedRows(false), (std::vector<std::uint32_t>{3, 1, 0, 4, 5, 2, 6}));
        QCOMPARE(ix.sortedRows(true), (std::vector<std::uint32_t>{0, 4, 5, 1, 3, 2, 6}));
        const std::vector<char> match = ix.matchValues([](std::string_view t) { return t == "b"; });
        QCOMPARE(std::count(match.begin(), match.end(), 1), 1);
        QVERIFY(match[ix.valueOf(4)]);
    }

    // What the header and the grid lay out by: each column's shown width and its place in
    // its block, and the sort and filter it carries, following moves, freezing and hiding.
    void columnRoles()
    {
        load({"A B C", "1 2 3"});
        QSignalSpy geometry(m_columns.get(), &ResultColumnModel::geometryChanged);
        for (int c = 0; c < 3; ++c)
            m_columns->setWidth(c, 10 * (c + 1));
        QVERIFY(m_columns->setHidden(1, true));
        QCOMPARE(geometry.count(), 4);
        const auto roles = [&](int role) {
            QVariantList out;
            for (int c = 0; c < m_columns->rowCount(); ++c)
                out << m_columns->index(c).data(role);
            return out;
        };
        QCOMPARE(roles(ResultColumnModel::ColumnWidthRole), (QVariantList{10.0, 0.0, 30.0}));
        QCOMPARE(roles(ResultColumnModel::ColumnXRole), (QVariantList{0.0, 10.0, 10.0}));
        QCOMPARE(m_columns->scrollingWidth(), 40.0);
        QCOMPARE(m_columns->columnAt(15, false), 2);
        QCOMPARE(m_columns->columnAt(40, false), -1);

        m_proxy->sort(2, Qt::DescendingOrder);
        m_proxy->setFilter(0, QStringLiteral("1"));
        m_columns->setFrozen(2, true); // C leads, frozen
        QCOMPARE(roles(ResultColumnModel::TitleRole), (QVariantList{"C", "A", "B"}));
        QCOMPARE(roles(ResultColumnModel::FrozenRole), (QVariantList{true, false, false}));
        QCOMPARE(roles(ResultColumnModel::ColumnXRole), (QVariantList{0.0, 0.0, 10.0}));
        QCOMPARE(roles(ResultColumnModel::SortStateRole), (QVariantList{2, 0, 0}));
        QCOMPARE(roles(ResultColumnModel::FilterTextRole), (QVariantList{"", "1", ""}));
        QCOMPARE(roles(ResultColumnModel::HiddenRole), (QVariantList{false, false, true}));
        QCOMPARE(m_columns->frozenWidth(), 30.0);
        QCOMPARE(m_columns->scrollingWidth(), 10.0);
        QCOMPARE(m_columns->columnAt(5, true), 0);
        QCOMPARE(m_columns->columnAt(5, false), 1);
    }

    // The grid's selection: a click selects a cell and anchors it, Shift stretches the last
    // range from the anchor, Ctrl adds a range, and selected cells stay with their rows
    // when the rows are sorted.
    void selectionModelMoves()
    {
        load({"N V", "a 3", "b 1", "c 2", "d 5", "e 4"});
        m_selection->selectCell(0, 0);
        m_selection->selectCell(1, 1, true);
        QCOMPARE(asList(m_selection->selectedRanges()), (QList<QRect>{QRect(0, 0, 2, 2)}));
        m_selection->selectCell(3, 1, false, true);
        m_selection->selectCell(4, 1, true);
        QCOMPARE(asList(m_selection->selectedRanges()), (QList<QRect>{QRect(0, 0, 2, 2), QRect(1, 3, 1, 2)}));
        QCOMPARE(m_selection->currentRow(), 4);
        QCOMPARE(m_selection->currentColumn(), 1);
        QVERIFY(!m_selection->isCellSelected(2, 1));

        m_selection->selectWhole(true); // the last range becomes its whole column
        QVERIFY(m_selection->isCellSelected(2, 1));
        QVERIFY(!m_selection->isCellSelected(2, 0));
        QVERIFY(m_selection->isCellSelected(0, 0)); // the first range stays
        m_selection->selectWhole(false);
        QVERIFY(m_selection->isCellSelected(2, 0));

        m_selection->selectCell(2, 1); // "c 2"
        QSignalSpy current(m_selection.get(), &GridSelectionModel::currentCellChanged);
        m_proxy->sort(1, Qt::AscendingOrder);
        QCOMPARE(m_selection->currentRow(), 1);
        QCOMPARE(current.count(), 1); // the current row moved with its row, and said so
        QVERIFY(m_selection->isCellSelected(1, 1));
        QCOMPARE(m_selection->selectedText(), QStringLiteral("2\n"));
        m_proxy->setFilter(0, QStringLiteral("a")); // the selected row is filtered out
        QVERIFY(!m_selection->hasSelection());
        QCOMPARE(m_selection->currentRow(), -1);
        QCOMPARE(current.count(), 2);

        m_selection->selectAllCells();
        QCOMPARE(asList(m_selection->selectedRanges()), (QList<QRect>{QRect(0, 0, 2, 1)}));
        m_selection->selectCell(0, 0);
        QVERIFY(m_columns->moveColumn(0, 1)); // the current cell goes with its column
        QCOMPARE(m_selection->currentColumn(), 1);
        QCOMPARE(current.count(), 4);
    }

    void newResultStartsFresh()
    {
        load({"A B", "2 x", "1 y"});
        m_proxy->sort(0, Qt::AscendingOrder);
        m_proxy->setFilter(1, QStringLiteral("y"));
        m_columns->moveColumn(1, 0);
        m_columns->setFrozen(1, true);
        m_columns->setHidden(0, true);
        m_columns->setWidth(0, 99);
        QVERIFY(m_proxy->setData(m_proxy->index(0, 0), QStringLiteral("edited")));

        QSignalSpy reset(m_proxy.get(), &QAbstractItemModel::modelReset);
        load({"A B", "2 x", "1 y"});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(m_proxy->sortColumn(), -1);
        QVERIFY(m_proxy->activeFilters().isEmpty());
        QCOMPARE(m_columns->frozenCount(), 0);
        QCOMPARE(m_columns->hiddenCount(), 0);
        QCOMPARE(m_columns->width(0), 0.0);
        QCOMPARE(titles(*m_proxy), (QStringList{"A", "B"}));
        QCOMPARE(column(*m_proxy, 1), (QStringList{"x", "y"})); // the edit is gone
    }

    void editsStayInTheModel()
    {
        load({"A B", "1 x", "2 y"});
        const std::string_view before = m_table->resultRows().cell(1, 1);
        m_proxy->sort(0, Qt::DescendingOrder); // row "2 y" first
        QSignalSpy changed(m_table.get(), &QAbstractItemModel::dataChanged);
        QVERIFY(m_proxy->setData(m_proxy->index(0, 1), QStringLiteral("zed")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_table->index(1, 1).data().toString(), QStringLiteral("zed"));
        QCOMPARE(m_proxy->index(0, 1).data(Qt::EditRole).toString(), QStringLiteral("zed"));
        QCOMPARE(m_table->resultRows().cell(1, 1), before); // the result itself is untouched
        QCOMPARE(QString::fromUtf8(before.data(), before.size()), QStringLiteral("y"));

        // The edited text is what the column filters and sorts by from now on.
        m_proxy->setFilter(1, QStringLiteral("ze"));
        QCOMPARE(column(*m_proxy, 0), (QStringList{"2"}));
        m_proxy->setFilter(1, QString());
        m_proxy->sort(1, Qt::AscendingOrder);
        QCOMPARE(column(*m_proxy, 1), (QStringList{"x", "zed"}));
        QVERIFY(m_proxy->setData(m_proxy->index(0, 1), QStringLiteral("zzz")));
        QCOMPARE(column(*m_proxy, 1), (QStringList{"zzz", "zed"})); // an edit does not move its row
        m_proxy->sort(1, Qt::AscendingOrder);                       // sorting again does
        QCOMPARE(column(*m_proxy, 1), (QStringList{"zed", "zzz"}));
        // Writing the original text back removes the edit.
        QVERIFY(m_table->setData(m_table->index(1, 1), QStringLiteral("y")));
        QCOMPARE(m_table->index(1, 1).data().toString(), QStringLiteral("y"));
        QCOMPARE(m_table->index(0, 1).data().toString(), QStringLiteral("zzz"));
    }

    void emptyKeyAndBadOutput()
    {
        // A delimited file may leave a column untitled.
        QCOMPARE(m_table->loadText(QStringLiteral("cat t.csv"), QStringLiteral(",PID,CMD\n,1,init\n")),
                 QString());
        QCOMPARE(titles(*m_proxy), (QStringList{"", "PID", "CMD"}));
        QCOMPARE(m_table->headerData(0, Qt::Horizontal).toString(), QString());
        // ps output that cannot be parsed keeps the current rows and says why.
        const QString error =
            m_table->loadText(QStringLiteral("ps aux"), QStringLiteral("USER PID CMD\nroot\n"));
        QVERIFY2(error.contains(QStringLiteral("line 2")), qPrintable(error));
        QCOMPARE(m_table->rowTotal(), 1);
        QCOMPARE(m_proxy->rowTotal(), 1);
        QVERIFY(m_table->loadText(QStringLiteral("t"), QString()).isEmpty());
        QCOMPARE(m_proxy->rowTotal(), 0);
        QCOMPARE(m_proxy->columnTotal(), 0);
    }

    void copiedText_data()
    {
        QTest::addColumn<std::vector<QRect>>("ranges");
        QTest::addColumn<QList<int>>("hidden");
        QTest::addColumn<QString>("text");
        QTest::newRow("one cell") << rects({QRect(1, 0, 1, 1)}) << QList<int>{} << "x\n";
        QTest::newRow("block") << rects({QRect(0, 1, 2, 2)}) << QList<int>{} << "2\ty\n3\tz z\n";
        QTest::newRow("whole columns with titles")
            << rects({QRect(1, 0, 2, 3)}) << QList<int>{} << "B\tC\nx\tp\ny\t\"q\tr\"\nz z\t\n";
        QTest::newRow("scattered cells leave gaps")
            << rects({QRect(0, 0, 1, 1), QRect(2, 2, 1, 1)}) << QList<int>{} << "1\t\n\t\n";
        QTest::newRow("hidden columns skipped") << rects({QRect(0, 0, 3, 1)}) << QList<int>{1} << "1\tp\n";
        QTest::newRow("out of range clipped") << rects({QRect(2, 2, 5, 5)}) << QList<int>{} << "\n";
        QTest::newRow("nothing") << std::vector<QRect>{} << QList<int>{} << "";
    }

    void copiedText()
    {
        QFETCH(std::vector<QRect>, ranges);
        QFETCH(QList<int>, hidden);
        QFETCH(QString, text);
        // The tab inside a cell can only come from an edit; it is quoted when copied.
        load({"A B C", "1 x p", "2 y q", "3 z z"}, QStringLiteral("generic"));
        QVERIFY(m_table->setData(m_table->index(1, 2), QStringLiteral("q\tr")));
        QVERIFY(m_table->setData(m_table->index(2, 2), QString()));
        QVERIFY(m_table->setData(m_table->index(2, 1), QStringLiteral("z z")));
        for (int c : hidden)
            QVERIFY(m_columns->setHidden(c, true));
        QCOMPARE(selectionText(*m_proxy, ranges, [&](int c) { return m_columns->isHidden(c); }), text);

        // The same cells selected in the grid's selection model copy the same text; a
        // selection model cannot hold cells past the model's edges, so that row stops here.
        const QRect bounds(0, 0, m_proxy->columnTotal(), m_proxy->rowTotal());
        if (!std::all_of(ranges.begin(), ranges.end(), [&](const QRect &r) { return bounds.contains(r); }))
            return;
        for (const QRect &r : ranges)
            m_selection->select(
                QItemSelection(m_proxy->index(r.top(), r.left()), m_proxy->index(r.bottom(), r.right())),
                QItemSelectionModel::Select);
        QCOMPARE(m_selection->selectedText(), text);
        QCOMPARE(m_selection->copy(), !text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    void sampledWidthFollowsLongestText()
    {
        QStringList lines{QStringLiteral("A B")};
        for (int i = 0; i < 5000; ++i)
            lines << QStringLiteral("x ") +
                         (i == 4321 ? QStringLiteral("a-much-longer-cell-text") : QStringLiteral("ab"));
        load(lines);
        QFont font;
        const QFontMetricsF fm(font);
        QCOMPARE(sampledTextWidth(*m_proxy, 1, font), fm.horizontalAdvance(QStringLiteral("ab")));
        m_proxy->sort(1, Qt::DescendingOrder); // the long text now leads the sample
        QCOMPARE(sampledTextWidth(*m_proxy, 1, font),
                 fm.horizontalAdvance(QStringLiteral("a-much-longer-cell-text")));
        QCOMPARE(sampledTextWidth(*m_proxy, 7, font), 0.0);
    }
};

QTEST_MAIN(TestResultModels)
#include "tst_result_models.moc"

#include "app/models/column_order_proxy_model.h"
#include "app/models/result_proxy_model.h"
#include "app/models/result_table_model.h"
#include "app/models/row_grouping_model.h"
#include "app/models/sort_filter_proxy_model.h"
#include "core/parser_factory.h"
#include "model_test_support.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace tabulo;

namespace {

// The cells of a table as lines of space-separated words, titles first: a ResultTableModel
// parses them as any command's output, a QStandardItemModel holds them as items.
std::unique_ptr<QAbstractItemModel> makeSource(bool result, const QStringList &lines)
{
    if (result) {
        auto table = std::make_unique<ResultTableModel>();
        table->setRows(ParserFactory::parse("t", lines.join(QLatin1Char('\n')).toStdString() + '\n'));
        return table;
    }
    auto model = std::make_unique<QStandardItemModel>();
    model->setHorizontalHeaderLabels(lines.first().split(QLatin1Char(' ')));
    for (const QString &line : lines.mid(1)) {
        QList<QStandardItem *> row;
        for (const QString &word : line.split(QLatin1Char(' ')))
            row << new QStandardItem(word);
        model->appendRow(row);
    }
    return model;
}

// The cells of `model` marked as differing, as "row/column".
QStringList marked(const QAbstractItemModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            if (model.index(r, c).data(ResultTableModel::ChangedRole).toBool())
                out << QStringLiteral("%1/%2").arg(r).arg(c);
    return out;
}

// The grid's order of proxies over one source, each checked by a model tester.
struct Stack
{
    explicit Stack(QAbstractItemModel *source)
    {
        grouping.setSourceModel(source);
        sortFilter.setSourceModel(&grouping);
        columns.setSourceModel(&sortFilter);
        using Tester = QAbstractItemModelTester;
        for (QAbstractItemModel *m :
             std::initializer_list<QAbstractItemModel *>{&grouping, &sortFilter, &columns})
            testers.push_back(std::make_unique<Tester>(m, Tester::FailureReportingMode::QtTest));
    }
    RowGroupingModel grouping;
    SortFilterProxyModel sortFilter;
    ColumnOrderProxyModel columns;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

const QStringList kServers{"Server NAME SIZE", "web1 alpha 10", "web2 beta 9", "db1 gamma 100",
                           "db2 alpha 2"};

} // namespace

class TestProxyStack : public QObject
{
    Q_OBJECT

private:
    static void sources()
    {
        QTest::addColumn<bool>("result");
        QTest::newRow("plain model") << false;
        QTest::newRow("result table") << true;
    }

private slots:
    // Sizes sort by value (the column index's order, not the texts'), a filter ignores case,
    // and once the sorted column is dragged first both stay with it, as does a persistent
    // index with its row; edits through the stack reach the source and re-sort.
    void sortAndFilterFollowMovedColumns_data() { sources(); }
    void sortAndFilterFollowMovedColumns()
    {
        QFETCH(bool, result);
        const auto source = makeSource(result, kServers);
        Stack s(source.get());
        QVERIFY(!s.grouping.active());
        QCOMPARE(s.sortFilter.hasCellText(), result);

        s.sortFilter.sort(2, Qt::AscendingOrder);
        QCOMPARE(column(s.columns, 2), (QStringList{"2", "9", "10", "100"}));
        s.sortFilter.setFilter(1, QStringLiteral("ALPHA"));
        QCOMPARE(column(s.columns, 0), (QStringList{"db2", "web1"}));
        const QPersistentModelIndex web1(s.columns.index(1, 0));

        QVERIFY(s.columns.moveColumns({}, 2, 1, {}, 0));
        QCOMPARE(titles(s.columns), (QStringList{"SIZE", "Server", "NAME"}));
        QCOMPARE(s.columns.proxyColumn(s.sortFilter.sortColumn()), 0);
        QCOMPARE(s.sortFilter.filterText(s.columns.sourceColumn(2)), QStringLiteral("ALPHA"));
        QCOMPARE(column(s.columns, 0), (QStringList{"2", "10"}));
        QCOMPARE(web1.column(), 1);
        QCOMPARE(web1.data().toString(), QStringLiteral("web1"));

        s.sortFilter.setFilter(1, QString());
        QCOMPARE(column(s.columns, 1), (QStringList{"db2", "web2", "web1", "db1"}));
        QCOMPARE(web1.row(), 2);

        // db1's size edited down, through the top: the source has it, and the next sort uses it.
        QVERIFY(s.columns.setData(s.columns.index(3, 0), QStringLiteral("1"), Qt::EditRole));
        QCOMPARE(source->index(2, 2).data().toString(), QStringLiteral("1"));
        s.sortFilter.sort(2, Qt::DescendingOrder);
        s.sortFilter.sort(2, Qt::AscendingOrder);
        QCOMPARE(column(s.columns, 1), (QStringList{"db1", "db2", "web2", "web1"}));

        // A hidden column leaves the view and the sort; shown again, it is where it was put.
        QVERIFY(s.columns.hideColumn(1));
        QCOMPARE(titles(s.columns), (QStringList{"SIZE", "NAME"}));
        QCOMPARE(s.columns.proxyColumn(0), -1);
        QVERIFY(!s.columns.hideColumn(5));
        QVERIFY(s.columns.showColumn(0, 1));
        QVERIFY(!s.columns.showColumn(0));
        QCOMPARE(titles(s.columns), (QStringList{"SIZE", "Server", "NAME"}));
        QCOMPARE(s.columns.cellText(0, 1), result ? std::string_view("db1") : std::string_view());
    }

    // Folding changes the columns (a reset of everything above); the folded rows sort and
    // filter like any others; the marks of differences from a reference follow the rows;
    // unfolding brings the merged rows back with the reference kept.
    void groupingUnderSortAndFilter_data() { sources(); }
    void groupingUnderSortAndFilter()
    {
        QFETCH(bool, result);
        const auto source =
            makeSource(result, {"Server NAME SIZE", "web1 a 1", "web2 a 1", "web3 b 2", "db1 a 1"});
        Stack s(source.get());
        QVERIFY(s.grouping.available());
        s.sortFilter.sort(2, Qt::DescendingOrder);
        QSignalSpy reset(&s.columns, &QAbstractItemModel::modelReset);
        QSignalSpy active(&s.grouping, &RowGroupingModel::activeChanged);

        s.grouping.setGrouped(true);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(active.count(), 1);
        QCOMPARE(s.sortFilter.sortColumn(), -1); // the view starts afresh
        QCOMPARE(titles(s.columns), (QStringList{"Server", "Count", "NAME", "SIZE"}));
        QCOMPARE(column(s.columns, 1), (QStringList{"3", "1"}));
        s.sortFilter.sort(1, Qt::AscendingOrder);
        QCOMPARE(column(s.columns, 2), (QStringList{"b", "a"}));
        QCOMPARE(s.grouping.serverOfViewRow(0), QStringLiteral("web1"));
        QCOMPARE(s.grouping.serverOfViewRow(1), QStringLiteral("web3"));
        // A folded row maps to the first row it stands for; the count to no source cell.
        const QModelIndex folded = s.sortFilter.mapToSource(s.columns.mapToSource(s.columns.index(1, 3)));
        QCOMPARE(s.grouping.mapToSource(folded), source->index(0, 2));
        QVERIFY(!s.grouping.mapToSource(s.grouping.index(0, 1)).isValid());
        QCOMPARE(s.grouping.mapFromSource(source->index(3, 1)), s.grouping.index(0, 2));

        s.grouping.setReference(QStringLiteral("web3"));
        QCOMPARE(reset.count(), 1); // marks only: the sort stays
        QCOMPARE(s.grouping.differing(), 1);
        QCOMPARE(marked(s.columns), (QStringList{"1/2", "1/3"}));
        s.sortFilter.setFilter(2, QStringLiteral("B"));
        QCOMPARE(column(s.columns, 0), (QStringList{"web3"}));
        QVERIFY(marked(s.columns).isEmpty());

        s.grouping.setGrouped(false);
        QCOMPARE(reset.count(), 2);
        QCOMPARE(active.count(), 1); // the reference keeps it active
        QCOMPARE(s.columns.rowCount(), 4);
        QCOMPARE(s.grouping.differing(), 3);
        QCOMPARE(marked(s.columns), (QStringList{"0/1", "0/2", "1/1", "1/2", "3/1", "3/2"}));
        s.grouping.setReference(QString());
        QCOMPARE(active.count(), 2);
        QVERIFY(marked(s.columns).isEmpty());
        QCOMPARE(s.grouping.differing(), 0);
    }

    // A table whose first column is not "Server" is not folded: grouping passes it through.
    void groupingNeedsServers()
    {
        const auto source = makeSource(false, {"NAME SIZE", "a 1", "a 1"});
        Stack s(source.get());
        s.grouping.setGrouped(true);
        QVERIFY(!s.grouping.available());
        QVERIFY(!s.grouping.folding());
        QCOMPARE(column(s.columns, 0), (QStringList{"a", "a"}));
        QCOMPARE(s.grouping.serverOfViewRow(0), QString());
    }

    // A refresh of the result (a watch tick) keeps a folded view: its sort, its column order
    // and a persistent index on a folded row, which the grid's façade passes on as well; the
    // folded cell the refresh changed is marked.
    void foldedViewFollowsARefresh()
    {
        ResultTableModel table;
        const auto rows = [](const char *text) { return ParserFactory::parse("t", text); };
        table.setRows(rows("Server NAME SIZE\nweb1 a 1\nweb2 a 1\nweb3 b 2\n"));
        ResultProxyModel grid;
        QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        grid.setTableModel(&table);
        grid.grouping()->setGrouped(true);
        grid.sort(1, Qt::AscendingOrder);           // by Count: web3's row first
        QVERIFY(grid.moveColumns({}, 2, 1, {}, 0)); // NAME first
        QCOMPARE(titles(grid), (QStringList{"NAME", "Server", "Count", "SIZE"}));
        const QPersistentModelIndex b(grid.index(0, 0));
        QCOMPARE(b.data().toString(), QStringLiteral("b"));
        // The grid's mapping crosses the whole stack: a folded row is its first server's.
        QCOMPARE(grid.mapToSource(grid.index(1, 0)), table.index(0, 1));
        QCOMPARE(grid.mapFromSource(table.index(1, 2)), grid.index(1, 3));

        table.setRows(rows("Server NAME SIZE\nweb1 a 1\nweb2 a 1\nweb3 b 5\n"), true);
        QCOMPARE(grid.sortColumn(), 2);
        QCOMPARE(column(grid, 0), (QStringList{"b", "a"}));
        QCOMPARE(b.row(), 0);
        QCOMPARE(b.data().toString(), QStringLiteral("b"));
        QCOMPARE(grid.index(0, 3).data().toString(), QStringLiteral("5"));
        QCOMPARE(marked(grid), QStringList{"0/3"});
        QCOMPARE(grid.sourceRows(), (std::vector<std::uint32_t>{1, 0}));
    }

    // Past the background size the indexes are built on a worker, from the result's shared
    // rows, the folded table's, or texts copied from a plain model; the rows follow.
    void largeTablesIndexOnAWorker_data()
    {
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("grouped");
        QTest::newRow("plain model") << false << false;
        QTest::newRow("result table") << true << false;
        QTest::newRow("folded result") << true << true;
        QTest::newRow("folded plain model") << false << true;
    }
    void largeTablesIndexOnAWorker()
    {
        QFETCH(bool, result);
        QFETCH(bool, grouped);
        const auto source = makeSource(result, kServers);
        Stack s(source.get());
        s.grouping.setGrouped(grouped);
        const int size = grouped ? 3 : 2;
        s.sortFilter.setBackgroundRows(2);
        s.sortFilter.sort(size, Qt::DescendingOrder);
        QVERIFY(s.sortFilter.isBusy());
        QCOMPARE(column(s.columns, size), (QStringList{"10", "9", "100", "2"}));
        QTRY_VERIFY(!s.sortFilter.isBusy());
        QCOMPARE(column(s.columns, size), (QStringList{"100", "10", "9", "2"}));
        s.sortFilter.setFilter(0, QStringLiteral("db"));
        QTRY_VERIFY(!s.sortFilter.isBusy());
        QCOMPARE(column(s.columns, size), (QStringList{"100", "2"}));
        QThreadPool::globalInstance()->waitForDone();
    }
};

QTEST_MAIN(TestProxyStack)
#include "tst_proxy_stack.moc"

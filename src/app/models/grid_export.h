#pragma once

#include "core/table_export.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tabulo {

class ResultColumnModel;
class ResultProxyModel;

// Exports what the result grid shows — the shown columns in their order, the rows as
// filtered and sorted, edited texts as edited — to a file or to the clipboard.
//
// The view is copied on the GUI thread in a moment (the row order, the column order, the
// edits; the cells themselves are shared with the result, which never changes), and the
// document is formatted and written on a worker, so a million rows never hold up the
// window. Files are replaced atomically: a failed export leaves the old file as it was.
class GridExport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("app/models/result_column_model.h")
    Q_MOC_INCLUDE("app/models/result_proxy_model.h")
    Q_PROPERTY(tabulo::ResultProxyModel *proxy READ proxy WRITE setProxy NOTIFY proxyChanged)
    Q_PROPERTY(tabulo::ResultColumnModel *columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum Format
    {
        Csv,
        Tsv,
        Json,
        Markdown,
    };
    Q_ENUM(Format)

    explicit GridExport(QObject *parent = nullptr);

    ResultProxyModel *proxy() const { return m_proxy; }
    void setProxy(ResultProxyModel *proxy);
    // Hidden columns are left out of the export.
    ResultColumnModel *columns() const { return m_columns; }
    void setColumns(ResultColumnModel *columns);
    bool busy() const { return m_busy; }

    // The grid's current view, independent of the models from then on.
    static std::shared_ptr<const TableCells> snapshot(const ResultProxyModel &proxy,
                                                      const ResultColumnModel *columns);
    static QByteArray render(const TableCells &table, Format format);

    // "csv", "tsv", "json", "md": the file name suffix of a format.
    Q_INVOKABLE static QString suffix(int format);
    Q_INVOKABLE static QString formatName(int format);
    // Where the save dialog opens: the user's home folder.
    Q_INVOKABLE static QUrl homeFolder();

    // Both refuse (return false) while an export runs or when there is nothing to export.
    Q_INVOKABLE bool saveTo(const QUrl &file, int format);
    Q_INVOKABLE bool copyAs(int format);

signals:
    void proxyChanged();
    void columnsChanged();
    void busyChanged();
    // `message` says what was done ("Saved 12 rows to …") or what failed ("✗ …").
    void finished(bool ok, const QString &message);

private:
    void setBusy(bool busy);

    QPointer<ResultProxyModel> m_proxy;
    QPointer<ResultColumnModel> m_columns;
    bool m_busy = false;
};

} // namespace tabulo

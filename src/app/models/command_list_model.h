#pragma once

#include "services/command_history.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QStringList>

#include <vector>

namespace tabulo {

// A list of command lines (the history, or the favourites) for the history screen, each with
// whether it is a favourite. The view model brings it up to date with update(), which turns
// the change into row insertions, removals and in-place changes, so a list view keeps its
// scroll position and its delegates when a run adds one line or a favourite is unmarked.
class CommandListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role
    {
        CommandRole = Qt::UserRole + 1,
        FavoriteRole,
    };

    explicit CommandListModel(QObject *parent = nullptr);

    // Makes the rows equal to `commands`, in order, with the favourite flag that `favorites`
    // gives. Rows that stay keep their place in the model; lines that are new are inserted,
    // lines that are gone are removed, each contiguous run in one step, and a row whose
    // flag flips gets dataChanged for itself alone. Never resets.
    void update(const QStringList &commands, const OrderedStringSet &favorites);

    int count() const { return int(m_rows.size()); }
    QStringList commands() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Row
    {
        QString command;
        bool favorite;
    };
    std::vector<Row> m_rows;
};

} // namespace tabulo

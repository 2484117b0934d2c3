#pragma once

#include "data/tablemodel.h"

#include <QTableView>

// The message list of both programs: a grid over a message table through its own
// model, rows selected whole (several at once), nothing edited in place, 18-pixel
// rows without row titles, title buttons that can be clicked (for sorting) and a
// context menu asked for by PopupRequested.
class TMessageGrid : public QTableView {
    Q_OBJECT
public:
    TMessageGrid(TMemTable& table, const QList<TTableModel::Column>& columns, QWidget* parent = nullptr);

    TTableModel* Model() const { return m_model; }
    // The selected rows as bookmarks, in selection order.
    QList<TBookmark> SelectedRows() const;

signals:
    // The context menu is asked for at a point of the screen.
    void PopupRequested(const QPoint& globalPosition);

private:
    TMemTable& m_table;
    TTableModel* m_model;
};

#pragma once

#include <functional>

#include "data/memtable.h"

#include <QAbstractTableModel>

// A view of a table for the grids: one row per table row in the order of the index
// in force, one column per chosen field, showing the fields' display texts.
class TTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QByteArray Field;
        QString Title; // empty: the field's display label, else its name
        // What a screen reader says for a flag column drawn as pictures (true, false).
        QString AccessibleTrue = {};
        QString AccessibleFalse = {};
        // A column of no field: its text for a row, worked out when shown.
        std::function<QString(int row)> Text = {};
    };

    explicit TTableModel(TMemTable* table, QObject* parent = nullptr);

    // The columns shown; by default the table's display fields in their order.
    void SetColumns(const QList<Column>& columns);
    // Batched mode for fills: row changes of the table are not passed on one by one;
    // the view sees the new rows at each FlushBatch (a cheap reset) and at EndBatch.
    void BeginBatch();
    void FlushBatch();
    void EndBatch();
    bool Batching() const { return m_batching; }

    // The table's field number behind a column.
    int FieldNoOfColumn(int column) const;
    TMemTable* Table() const { return m_table; }
    // A row's tool tip (shown on every cell of the row; none when empty).
    std::function<QString(int row)> RowToolTip;
    // A row's font (a QFont in the QVariant; the default font when unset or null).
    std::function<QVariant(int row)> RowFont;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void DefaultColumns();
    void SetColumnsFieldNos();

    TMemTable* m_table;
    QList<Column> m_columns;
    QList<int> m_fieldNos;
    bool m_explicitColumns = false;
    bool m_batching = false;
    int m_batchRows = 0; // the rows the view knows of while batching
};

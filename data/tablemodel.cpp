/*
 * Adapts a TMemTable to Qt's item model for the grids. The constructor picks the columns and turns
 * the table's row and reset signals into the model's begin/end notifications. data and headerData
 * read cells and titles through the table, using the field numbers cached per column. Between
 * BeginBatch and EndBatch, inserts and removals are not passed on: rowCount reports m_batchRows,
 * and FlushBatch or EndBatch bring the view up to the table's count with one reset. The cached
 * field numbers must be rebuilt whenever the columns or the table's definitions change.
 */
#include "data/tablemodel.h"

#include "data/screentext.h"

TTableModel::TTableModel(TMemTable* table, QObject* parent) : QAbstractTableModel(parent), m_table(table)
{
    DefaultColumns();
    // Each begin call here pairs with the end call in the next handler, and both are skipped
    // together while batching, so the view never sees a half-open insert or removal.
    connect(table, &TMemTable::RowAboutToBeInserted, this, [this](int position) {
        if (!m_batching)
            beginInsertRows({}, position, position);
    });
    connect(table, &TMemTable::RowInserted, this, [this] {
        if (!m_batching)
            endInsertRows();
    });
    connect(table, &TMemTable::RowAboutToBeRemoved, this, [this](int position) {
        if (!m_batching)
            beginRemoveRows({}, position, position);
    });
    // While batching, the view's count is cut to the table's, so it never reaches past the table's
    // end: with 50 rows known and the table shrunk to 48, rowCount gives 48.
    connect(table, &TMemTable::RowRemoved, this, [this] {
        if (m_batching)
            m_batchRows = std::min(m_batchRows, m_table->RecordCount());
        else
            endRemoveRows();
    });
    // Rows the view does not yet know of during a batch get no change signal.
    connect(table, &TMemTable::RowChanged, this, [this](int position) {
        if (!m_columns.isEmpty() && position < rowCount())
            emit dataChanged(index(position, 0), index(position, int(m_columns.size()) - 1));
    });
    connect(table, &TMemTable::AboutToReset, this, [this] { beginResetModel(); });
    connect(table, &TMemTable::Reset, this, [this] {
        // A reset shows the view the table's current rows, so the batch count catches up.
        if (m_batching)
            m_batchRows = m_table->RecordCount();
        // Definitions may have changed with the reset.
        if (m_explicitColumns)
            SetColumnsFieldNos();
        else
            DefaultColumns();
        endResetModel();
    });
}

void TTableModel::DefaultColumns()
{
    m_columns.clear();
    // Columns come from the display fields, and a table with none shows every field definition
    // instead.
    for (const TFieldDisplay& field : m_table->DisplayFields())
        m_columns.append({field.Name, {}});
    if (m_columns.isEmpty()) {
        for (const TFieldDef& def : m_table->FieldDefs())
            m_columns.append({def.Name, {}});
    }
    SetColumnsFieldNos();
}

void TTableModel::SetColumnsFieldNos()
{
    m_fieldNos.clear();
    for (const Column& column : m_columns)
        m_fieldNos.append(m_table->FieldNo(column.Field));
}

void TTableModel::SetColumns(const QList<Column>& columns)
{
    beginResetModel();
    m_explicitColumns = true;
    m_columns = columns;
    SetColumnsFieldNos();
    endResetModel();
}

int TTableModel::FieldNoOfColumn(int column) const
{
    // Gives -1 for a column index out of range; otherwise it gives whatever FieldNo returned, and
    // data treats any negative number as a column of no field.
    return column >= 0 && column < m_fieldNos.size() ? m_fieldNos[column] : -1;
}

int TTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // While batching, the view sees only the rows it was last told of.
    return m_batching ? m_batchRows : m_table->RecordCount();
}

void TTableModel::BeginBatch()
{
    // A second BeginBatch is ignored, so the count taken at the first one stays.
    if (m_batching)
        return;
    m_batching = true;
    m_batchRows = m_table->RecordCount();
}

void TTableModel::FlushBatch()
{
    // Nothing is sent when the count has not changed since the view last saw it.
    if (!m_batching || m_batchRows == m_table->RecordCount())
        return;
    beginResetModel();
    m_batchRows = m_table->RecordCount();
    endResetModel();
}

void TTableModel::EndBatch()
{
    if (!m_batching)
        return;
    // The final flush runs while still batching, since FlushBatch does nothing otherwise.
    FlushBatch();
    m_batching = false;
}

int TTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TTableModel::data(const QModelIndex& index, int role) const
{
    // The row must exist both in the table and in the count the view knows.
    if (!index.isValid() || index.row() >= m_table->RecordCount() || index.row() >= rowCount())
        return {};
    const int fieldNo = FieldNoOfColumn(index.column());
    if (fieldNo < 0) {
        // Columns of no field answer only the text roles, through their Text function.
        const Column* column = index.column() < m_columns.size() ? &m_columns[index.column()] : nullptr;
        if (column && column->Text
            && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole))
            return column->Text(index.row());
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return m_table->DisplayTextAt(index.row(), fieldNo);
    case Qt::ToolTipRole:
        if (RowToolTip) {
            // An empty tip falls through to no tip at all.
            if (QString tip = RowToolTip(index.row()); !tip.isEmpty())
                return tip;
        }
        return {};
    case Qt::FontRole:
        return RowFont ? RowFont(index.row()) : QVariant();
    case Qt::TextAlignmentRole:
        // Integer fields are right-aligned, and other types take the view's default alignment.
        if (m_table->FieldDefs()[fieldNo].DataType == TFieldType::ftInteger)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::AccessibleTextRole:
        // A flag column with screen-reader words reads them out by the field's value; any other
        // column reads its display text.
        if (index.column() < m_columns.size() && !m_columns[index.column()].AccessibleTrue.isEmpty()
            && m_table->FieldDefs()[fieldNo].DataType == TFieldType::ftBoolean) {
            const Column& column = m_columns[index.column()];
            return m_table->BooleanAt(index.row(), fieldNo) ? column.AccessibleTrue : column.AccessibleFalse;
        }
        return m_table->DisplayTextAt(index.row(), fieldNo);
    default:
        return {};
    }
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const Column& column = m_columns[section];
    // Titles are taken in this order: the column's own title, then the display label of the field
    // of the same name, then the field name itself. The last two pass through ScreenText.
    if (!column.Title.isEmpty())
        return column.Title;
    for (const TFieldDisplay& field : m_table->DisplayFields()) {
        if (field.Name == column.Field && !field.DisplayLabel.isEmpty())
            return ScreenText(field.DisplayLabel);
    }
    return ScreenText(column.Field);
}

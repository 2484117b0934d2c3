#include "data/widgets/messagegrid.h"

#include <QHeaderView>

TMessageGrid::TMessageGrid(TMemTable& table, const QList<TTableModel::Column>& columns, QWidget* parent)
    : QTableView(parent), m_table(table), m_model(new TTableModel(&table, this))
{
    setObjectName(QStringLiteral("MailMemoryGrid"));
    m_model->SetColumns(columns);
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { emit PopupRequested(viewport()->mapToGlobal(at)); });
}

QList<TBookmark> TMessageGrid::SelectedRows() const
{
    QList<TBookmark> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (index.row() < m_table.RecordCount())
            rows.append(m_table.BookmarkAt(index.row()));
    return rows;
}

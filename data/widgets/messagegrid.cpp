/*
 * Shows a message table in a QTableView through a TTableModel and keeps one column stretched to
 * the spare width. Fill candidates have kept widths in m_keptWidths. FitColumns puts each visible
 * candidate back to its kept width and gives the first visible one the rest of the viewport, never
 * less than its own kept width. Header resizes, header mouse releases and widget resizes all lead
 * to FitColumns, directly or through the queued FitColumnsSoon, and m_fitting keeps its own
 * setColumnWidth calls from being taken for the user's. A click on a title maps the column to a
 * sort code, and the header marker follows the index the table then reports.
 */
#include "data/widgets/messagegrid.h"

#include "data/codepage.h"
#include "data/messagetable.h"
#include "platform/widgets/sortmarker.h"

#include <QAction>
#include <algorithm>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

TMessageGrid::TMessageGrid(TMemTable& table, const QList<TTableModel::Column>& columns, int firstDataColumn,
                           QWidget* parent)
    : QTableView(parent), m_table(table), m_model(new TTableModel(&table, this)), m_firstDataColumn(firstDataColumn)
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
    // A width the user drags is kept; any change of a column (a drag, a column shown
    // or hidden) fits the filling column anew once the header has settled.
    horizontalHeader()->viewport()->installEventFilter(this);
    // Resizes made by FitColumns are ignored. Only resizes made during a press on the titles count
    // as the user's and are kept, and only for visible candidates of nonzero width.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (m_fitting)
            return;
        if (m_dragging && size > 0 && m_fillColumns.contains(column) && !isColumnHidden(column)) {
            m_keptWidths[column] = size;
            // While the filling column is being dragged it keeps the user's width; the release in
            // eventFilter fits it.
            if (column == FillColumn())
                return; // fitted when the drag ends
        }
        FitColumnsSoon();
    });
}

void TMessageGrid::SetFillColumns(const QList<int>& columns)
{
    m_fillColumns = columns;
    // Candidates already kept keep their widths, and new ones start from their current section
    // size.
    for (int column : columns)
        if (!m_keptWidths.contains(column))
            m_keptWidths[column] = horizontalHeader()->sectionSize(column);
    FitColumns();
}

void TMessageGrid::SetColumnWidthKept(int column, int width)
{
    // Only candidates remember a width; any other column simply takes it now.
    if (m_fillColumns.contains(column))
        m_keptWidths[column] = width;
    setColumnWidth(column, width);
    FitColumns();
}

int TMessageGrid::KeptColumnWidth(int column) const
{
    // A column never kept reports its current width.
    return m_keptWidths.value(column, columnWidth(column));
}

int TMessageGrid::FillColumn() const
{
    for (int column : m_fillColumns)
        if (!isColumnHidden(column))
            return column;
    return -1;
}

void TMessageGrid::FitColumnsSoon()
{
    // Several requests made before the queued call runs cause only one fit, because m_fitDue is
    // cleared only when it runs.
    if (m_fitDue || m_fillColumns.isEmpty())
        return;
    m_fitDue = true;
    QMetaObject::invokeMethod(this, [this] { FitColumns(); }, Qt::QueuedConnection);
}

void TMessageGrid::FitColumns()
{
    m_fitDue = false;
    // m_fitting blocks reentry through sectionResized, which the setColumnWidth calls below would
    // trigger.
    if (m_fitting || m_fillColumns.isEmpty())
        return;
    m_fitting = true;
    const int fill = FillColumn();
    int others = 0;
    for (int column = 0; column < model()->columnCount(); ++column) {
        if (isColumnHidden(column) || column == fill)
            continue;
        // A candidate that is not filling goes back to its kept width, undoing any stretch it had
        // while it was the filler.
        if (m_fillColumns.contains(column))
            setColumnWidth(column, KeptColumnWidth(column));
        others += columnWidth(column);
    }
    if (fill >= 0)
        setColumnWidth(fill, std::max(KeptColumnWidth(fill), viewport()->width() - others));
    m_fitting = false;
}

void TMessageGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // The base class lays out first, so viewport()->width() below is the new width.
    FitColumns();
}

bool TMessageGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == horizontalHeader()->viewport()) {
        // A drag of a border, or a double click on one (the column fits its texts).
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            // Any press counts as the start of a drag, not only one on a border; a press on a
            // title alone changes no width, so nothing is kept from it.
            m_dragging = true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_dragging = false;
            // The fit is queued so that it runs after the header has handled the release.
            FitColumnsSoon();
        }
    }
    return QTableView::eventFilter(watched, event);
}

bool TMessageGrid::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    // The tip comes from the model, so RowToolTip or a computed column's Text decides it.
    const QString tip = index.isValid() ? m_model->data(index, Qt::ToolTipRole).toString() : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // The tip is converted from plain text so that any markup in it shows as written, and it
        // stays while the mouse is within the cell's rectangle.
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), viewport(),
                           visualRect(index));
    }
    // The event counts as handled either way, so the base class shows no tip of its own.
    return true;
}

QList<TBookmark> TMessageGrid::SelectedRows() const
{
    QList<TBookmark> rows;
    // Rows past the table's end are skipped, and each remaining row becomes the table's bookmark
    // for it.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (index.row() < m_table.RecordCount())
            rows.append(m_table.BookmarkAt(index.row()));
    return rows;
}

bool TMessageGrid::SortsByAccount() const
{
    const QList<TIndexDef>& defs = m_table.IndexDefs();
    return std::any_of(defs.begin(), defs.end(), [](const TIndexDef& def) { return def.Field == "MM_Account"; });
}

bool TMessageGrid::SortsByRead() const
{
    const QList<TIndexDef>& defs = m_table.IndexDefs();
    return std::any_of(defs.begin(), defs.end(), [](const TIndexDef& def) { return def.Field == "MM_Read"; });
}

// Code 12 is data column 6's sort base (6 * 2), and the column sorts only if the table has an
// index of that name.
bool TMessageGrid::SortsByColumn6() const
{
    // The learned filter's score in the sweeper, the reason for the sweep in the checker.
    const QByteArray name = messagetable::IndexNameForSortCode(12);
    const QList<TIndexDef>& defs = m_table.IndexDefs();
    return std::any_of(defs.begin(), defs.end(), [&](const TIndexDef& def) { return def.Name == name; });
}

int TMessageGrid::SortByTitle(int column)
{
    // With firstDataColumn at 1, column 4 is data column 3 and sorts from base 6.
    const int dataColumn = column - m_firstDataColumn;
    // The six data columns, the learned filter's score where the table keeps it, and
    // the account after the Why column where the table sorts by it.
    int sortBase = dataColumn * 2;
    // The Account and Read columns get their own bases only when the table has an index on their
    // field. Otherwise they fall to the range check below, and being beyond 6 they return -1
    // without changing the order.
    if (dataColumn == kAccountDataColumn && SortsByAccount())
        sortBase = kAccountSortBase;
    else if (dataColumn == kReadDataColumn && SortsByRead())
        sortBase = kReadSortBase;
    else if (dataColumn < 0 || dataColumn > 6 || (dataColumn == 6 && !SortsByColumn6()))
        return -1;
    // The new code depends on the index now in force as well as on the base.
    const int sortCode = messagetable::SortCodeAfterTitleClick(m_table.IndexName(), sortBase);
    ShowSorting(sortCode);
    return sortCode;
}

void TMessageGrid::ShowSorting(int sortCode)
{
    m_table.SetIndexName(messagetable::IndexNameForSortCode(sortCode));
    // The marker follows the index the table reports after the change, not the code that was asked
    // for.
    const int shown = messagetable::SortCodeForIndexName(m_table.IndexName());
    // Codes map back to data columns: 16 and above to Read, 14 and 15 to Account, and the rest to
    // code / 2, so 7 gives data column 3. A negative code clears the marker.
    const int dataColumn = shown >= kReadSortBase      ? kReadDataColumn
                           : shown >= kAccountSortBase ? kAccountDataColumn
                                                       : shown / 2;
    ShowSortMarker(horizontalHeader(), shown, shown < 0 ? -1 : m_firstDataColumn + dataColumn);
}

void TMessageGrid::SwitchCodePage(bool toKoi)
{
    ::SwitchCodePage(m_table, SelectedRows(), toKoi);
}

void TMessageGrid::ShowCodePageChecks(QAction* windows, QAction* koi) const
{
    // With several rows selected, neither item is checked.
    if (SelectedRows().size() > 1) {
        windows->setChecked(false);
        koi->setChecked(false);
        return;
    }
    // RecNo is taken as one-based here (row RecNo - 1). When it is 0, isKoi stays false, so
    // Windows is checked.
    const bool isKoi = m_table.RecNo() > 0 && m_table.BooleanAt(m_table.RecNo() - 1, m_table.FieldNo("KOI"));
    koi->setChecked(isKoi);
    windows->setChecked(!isKoi);
}

#pragma once

#include "data/tablemodel.h"

#include <QHash>
#include <QTableView>

class QAction;

// The message list of both programs: a grid over a message table through its own
// model, rows selected whole (several at once), nothing edited in place, 18-pixel
// rows without row titles, title buttons that sort, the code-page switch of the
// selected rows and a context menu asked for by PopupRequested. The six data columns
// (number, sender, subject, size, date, priority) start at firstDataColumn.
class TMessageGrid : public QTableView {
    Q_OBJECT
public:
    TMessageGrid(TMemTable& table, const QList<TTableModel::Column>& columns, int firstDataColumn = 0,
                 QWidget* parent = nullptr);

    TTableModel* Model() const { return m_model; }
    // The selected rows as bookmarks, in selection order.
    QList<TBookmark> SelectedRows() const;

    // A click on column's title: the table takes the order after it, the title shows
    // the marker. The new sort code, or -1 for a column that does not sort.
    int SortByTitle(int column);
    // The table in the order of sortCode, and its marker.
    void ShowSorting(int sortCode);

    // The selected rows (or the current one) shown in KOI8-R or in Windows-1251.
    void SwitchCodePage(bool toKoi);
    // The code-page items of a menu: the current row's code page checked, neither
    // with several rows selected.
    void ShowCodePageChecks(QAction* windows, QAction* koi) const;

    // The first shown of columns takes the list's spare width (it is never drawn
    // narrower than the width set for it); the others keep the widths set for them.
    void SetFillColumns(const QList<int>& columns);
    // A column's width as set by the program or by the user's drag of its border:
    // for the filling column the width it falls back to, not the width it fills.
    void SetColumnWidthKept(int column, int width);
    int KeptColumnWidth(int column) const;
    // The column that takes the spare width now, or -1.
    int FillColumn() const;

signals:
    // The context menu is asked for at a point of the screen.
    void PopupRequested(const QPoint& globalPosition);

protected:
    // A cell's tool tip is shown as plain text: it may quote a rule file or a mail,
    // which must never be read as markup.
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The sweeper's Account column comes after its Why column (data column 7, which
    // does not sort), and sorts by codes 14 and 15.
    static constexpr int kAccountDataColumn = 8;
    static constexpr int kAccountSortBase = 14;
    static constexpr int kReadDataColumn = 9;
    static constexpr int kReadSortBase = 16;
    bool SortsByRead() const;
    bool SortsByAccount() const;
    bool SortsByColumn6() const; // the table has an index for data column 6

    // Gives the filling column the spare width and the other candidates their own.
    void FitColumns();
    void FitColumnsSoon();

    TMemTable& m_table;
    TTableModel* m_model;
    int m_firstDataColumn;
    QList<int> m_fillColumns;
    QHash<int, int> m_keptWidths; // of the fill candidates
    bool m_fitting = false;
    bool m_fitDue = false;
    bool m_dragging = false; // a mouse button is down on the titles: widths set there are the user's
};

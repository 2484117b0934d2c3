/*
 * Shows the checker's shared message table in a grid window and keeps the window's look in the
 * checker settings. The constructor builds the grid and its popup menu (code page, Clear list),
 * then restores column visibility, widths, bounds, window state and sorting from the settings;
 * clicking a column title writes the chosen sorting back. Moving the grid's current row moves the
 * table's record number, which the popup's code-page checks read. Closing only hides the window:
 * its rows stay, and OnLooked and then OnVisibilityChanged(false) are called. The
 * ICheckerListWindow getters report the window's state, bounds and columns so they can be saved.
 */
#include "checker/messagesform.h"

#include "data/messagetable.h"
#include "data/tablemodel.h"
#include "data/widgets/messagegrid.h"
#include "resources/pictures.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

const QString TMessagesForm::EmptyCaption = QStringLiteral("Tidewatch messages list (empty)");
const QString TMessagesForm::NotCheckedCaption = QStringLiteral("Tidewatch messages list (not checked yet)");

TMessagesForm::TMessagesForm(TMemTable& mailTable, TCheckerSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window), m_table(mailTable), m_settings(settings)
{
    setObjectName(QStringLiteral("MessagesForm"));
    setWindowTitle(NotCheckedCaption);
    setWindowIcon(pictures::ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The seventh column (index 6) has no field: each row's text comes from SweepReason, and is
    // empty while that callback is unset. Account is the eighth (index 7, kAccountColumn).
    MailMemoryGrid = new TMessageGrid(m_table, {{"MM_Number", QStringLiteral("N")},
                                                {"MM_From", QStringLiteral("From")},
                                                {"MM_Subj", QStringLiteral("Subject")},
                                                {"MM_Bytes", QStringLiteral("Size")},
                                                {"MM_DT", QStringLiteral("Received")},
                                                {"MM_Priority", QStringLiteral("Priority")},
                                                {{},
                                                 QStringLiteral("For the sweep"),
                                                 {},
                                                 {},
                                                 [this](int row) { return SweepReason ? SweepReason(row) : QString(); }},
                                                {"MM_Account", QStringLiteral("Account")}},
                                     0);
    // Account stays hidden until ShowAccounts(true).
    MailMemoryGrid->setColumnHidden(kAccountColumn, true);
    MailModel = MailMemoryGrid->Model();
    layout->addWidget(MailMemoryGrid);

    GridPopupMenu = new QMenu(this);
    GridPopupMenu->setObjectName(QStringLiteral("GridPopupMenu"));
    QMenu* codepage = GridPopupMenu->addMenu(QStringLiteral("&Codepage"));
    CodepageItem = codepage->menuAction();
    CPWinItem = codepage->addAction(QStringLiteral("&Windows"));
    CPKOIItem = codepage->addAction(QStringLiteral("KOI&8-R"));
    auto* group = new QActionGroup(this);
    // ExclusiveOptional allows at most one checked item but also none, which GridPopupMenuPopup
    // sets when there is no current record.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* item : {CPWinItem, CPKOIItem}) {
        item->setCheckable(true);
        group->addAction(item);
    }
    GridPopupMenu->addSeparator();
    ClearListItem = GridPopupMenu->addAction(QStringLiteral("Clear &list"));
    // Both commands stay disabled until a fill enables them.
    SetListCommands(false);
    connect(MailMemoryGrid, &TMessageGrid::PopupRequested, GridPopupMenu, [this](const QPoint& at) { GridPopupMenu->popup(at); });
    connect(GridPopupMenu, &QMenu::aboutToShow, this, [this] { GridPopupMenuPopup(); });
    connect(CPWinItem, &QAction::triggered, this, [this] { CPWinItemClick(); });
    connect(CPKOIItem, &QAction::triggered, this, [this] { CPKOIItemClick(); });
    connect(ClearListItem, &QAction::triggered, this, [this] { ClearListItemClick(); });
    connect(MailMemoryGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { MailMemoryGridTitleBtnClick(column); });
    connect(MailMemoryGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Table records are 1-based: grid row 0 is RecNo 1.
                if (current.isValid())
                    m_table.SetRecNo(current.row() + 1);
            });

    // The columns and widths of the settings, the stored bounds and order.
    for (int column = 0; column < 6; ++column) {
        MailMemoryGrid->setColumnHidden(column, !m_settings.ShowColumns[size_t(column)]);
        MailMemoryGrid->setColumnWidth(column, m_settings.GridSizes[size_t(column)]);
    }
    // Defaults first. WinState 0 (normal) and 1 (minimized) restore the stored bounds, and 2
    // maximizes. Any other value keeps 400x350 at 200,200.
    resize(400, 350);
    move(200, 200);
    if (m_settings.WinState == 0 || m_settings.WinState == 1) {
        move(m_settings.WinL, m_settings.WinT);
        resize(m_settings.WinW, m_settings.WinH);
    } else if (m_settings.WinState == 2) {
        setWindowState(Qt::WindowMaximized);
    }
    MailMemoryGrid->ShowSorting(m_settings.Sorting);
}

void TMessagesForm::ShowAccounts(bool shown)
{
    MailMemoryGrid->setColumnHidden(kAccountColumn, !shown);
    // Beside the number, where a window of the first size shows it (the last place is
    // beyond its right edge).
    QHeaderView* header = MailMemoryGrid->horizontalHeader();
    // Visual position 1 is the second place, right after N, wherever the section was before.
    header->moveSection(header->visualIndex(kAccountColumn), 1);
}

void TMessagesForm::ShowCount(int count, int fresh, int forSweep, int unsure)
{
    // A count of 0 shows the empty caption and ignores the other arguments.
    if (count == 0) {
        setWindowTitle(EmptyCaption);
        return;
    }
    QString caption = QStringLiteral("Tidewatch messages list: %1 message(s)").arg(count);
    // The default fresh of -1 leaves out the "new" part, but 0 is shown. For example,
    // ShowCount(12, 3, 2) gives "Tidewatch messages list: 12 message(s), 3 new, 2 of all for the
    // sweep".
    if (fresh >= 0)
        caption += QStringLiteral(", %1 new").arg(fresh);
    if (forSweep > 0)
        caption += QStringLiteral(", %1 of all for the sweep").arg(forSweep);
    if (unsure > 0)
        caption += QStringLiteral(", %1 unsure").arg(unsure);
    setWindowTitle(caption);
}

void TMessagesForm::ShowRow(int row)
{
    // The index is invalid when the row is out of range, and then nothing scrolls.
    const QModelIndex index = MailModel->index(row, 1);
    if (!index.isValid())
        return;
    // The scroll range follows the new rows only at the view's next layout: lay out now.
    MailMemoryGrid->doItemsLayout();
    MailMemoryGrid->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TMessagesForm::SetListCommands(bool on)
{
    CodepageItem->setEnabled(on);
    ClearListItem->setEnabled(on);
}

void TMessagesForm::MailMemoryGridTitleBtnClick(int column)
{
    // A negative code leaves the stored sorting as it was.
    if (const int sortCode = MailMemoryGrid->SortByTitle(column); sortCode >= 0)
        m_settings.Sorting = sortCode;
}

void TMessagesForm::GridPopupMenuPopup()
{
    // A RecNo of 0 or less means no current record, so no code page can be shown.
    if (m_table.RecNo() <= 0) {
        CPWinItem->setChecked(false);
        CPKOIItem->setChecked(false);
        return;
    }
    MailMemoryGrid->ShowCodePageChecks(CPWinItem, CPKOIItem);
}

void TMessagesForm::CPWinItemClick()
{
    MailMemoryGrid->SwitchCodePage(false);
}

void TMessagesForm::CPKOIItemClick()
{
    MailMemoryGrid->SwitchCodePage(true);
}

void TMessagesForm::ClearListItemClick()
{
    // Afterwards the table is empty, the caption says so, and the commands are disabled again
    // until the next fill.
    m_table.EmptyTable();
    ShowCount(0);
    SetListCommands(false);
}

int TMessagesForm::CurrentWindowState() const
{
    // Minimized is checked first, so a window that is both minimized and maximized reports 1.
    // These codes are the ones the constructor reads back from WinState.
    if (windowState() & Qt::WindowMinimized)
        return 1;
    return (windowState() & Qt::WindowMaximized) ? 2 : 0;
}

QRect TMessagesForm::CurrentBounds() const
{
    return QRect(pos(), size());
}

bool TMessagesForm::ColumnVisible(int column) const
{
    // Column numbers here are 1-based: ColumnVisible(1) asks about grid column 0.
    return !MailMemoryGrid->isColumnHidden(column - 1);
}

int TMessagesForm::ColumnWidth(int column) const
{
    return MailMemoryGrid->columnWidth(column - 1);
}

void TMessagesForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (OnVisibilityChanged)
        OnVisibilityChanged(true);
}

void TMessagesForm::keyPressEvent(QKeyEvent* event)
{
    // Escape closes (hides) the list, as it closes the sweeper's windows.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMessagesForm::closeEvent(QCloseEvent* event)
{
    // Hidden, never destroyed: its rows stay for the next showing. The user has seen
    // them: none of them is new any more.
    event->ignore();
    if (OnLooked)
        OnLooked();
    hide();
    if (OnVisibilityChanged)
        OnVisibilityChanged(false);
}

#pragma once

#include "checker/checkersettings.h"

#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class TMessageGrid;
class TMemTable;
class TTableModel;

// The checker's list window: what the last check found, sortable by column title,
// with the code-page switch and Clear list. It lives for the whole run; closing it
// only hides it.
class TMessagesForm : public QWidget, public ICheckerListWindow {
    Q_OBJECT
public:
    TMessagesForm(TMemTable& mailTable, TCheckerSettings& settings, QWidget* parent = nullptr);

    TMessageGrid* MailMemoryGrid;
    TTableModel* MailModel;
    QMenu* GridPopupMenu;
    QAction* CodepageItem;
    QAction* CPWinItem;
    QAction* CPKOIItem;
    QAction* ClearListItem;

    // Told when the window is shown and when it is closed (the tray's List item).
    std::function<void(bool shown)> OnVisibilityChanged;
    // Told when the user has looked at the list: closed it.
    std::function<void()> OnLooked;

    // Why the sweeper's rules would sweep a row's message (empty: they would not).
    std::function<QString(int row)> SweepReason;

    static const QString EmptyCaption;
    static const QString NotCheckedCaption; // before the first check
    // The caption and menu items after a fill of count messages (0: empty).
    // The caption: how many wait, how many of them are new since the last check, and
    // how many of all the rules would sweep.
    void ShowCount(int count, int fresh = -1, int forSweep = 0, int unsure = 0);
    // Brings a row into view (the first new one after a check).
    void ShowRow(int row);
    // The Account column: shown when more than one account is watched, after N.
    void ShowAccounts(bool shown);
    static constexpr int kAccountColumn = 7;
    void SetListCommands(bool on);

    void MailMemoryGridTitleBtnClick(int column);
    void GridPopupMenuPopup();
    void CPWinItemClick();
    void CPKOIItemClick();
    void ClearListItemClick();

    // ICheckerListWindow
    int CurrentWindowState() const override;
    QRect CurrentBounds() const override;
    bool ColumnVisible(int column) const override;
    int ColumnWidth(int column) const override;

protected:
    void showEvent(class QShowEvent* event) override;
    void closeEvent(class QCloseEvent* event) override;
    void keyPressEvent(class QKeyEvent* event) override;

private:
    TMemTable& m_table;
    TCheckerSettings& m_settings;
};

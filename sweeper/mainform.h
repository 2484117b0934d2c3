#pragma once

#include "data/memtable.h"
#include "data/screentext.h"
#include "sweeper/accountbox.h"
#include "sweeper/commandstates.h"
#include "sweeper/headerpane.h"
#include "sweeper/localwork.h"
#include "sweeper/maindialogs.h"
#include "sweeper/mainlayout.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"
#include "transport/mailbox.h"

#include <QDBusConnection>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class QLabel;
class QMenu;
class QProgressBar;
class QShortcut;
class QSplitter;
class TMessageGrid;
class QTimer;
class QToolBar;
class TTableModel;
class TViewMsgForm;

// The sweeper's main window: the account box, the commands, the message list beside
// the header pane, the status bar. The session (connect, fill, sweep, refresh) is the
// controller's; the window shows what it reports and keeps every command's state in
// step with it.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // What the window works with; tests put doubles in.
    using Services = TSessionController::Services;

    explicit TMainForm(const Services& services, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The session: what the window shows and forwards to (tests drive it too).
    TSessionController* Controller;
    TSettings Settings;
    std::unique_ptr<TMainLayout> MainLayout; // the window as the settings see it
    bool AccountsDialogOpen = false;

    // The broadcast of a second start of the program.
    static constexpr const char* ShowWindowMessage = "QR_SHOWMAIN";

    // Handlers, one per command the window carries out itself; the server commands
    // go to the controller.
    // Connect; without any account it offers to add one first.
    void ConnectButtonClick();
    void MMBreakRCItemClick();
    void MMOfflinebrowsingItemClick();
    void DeleteButtonClick();
    void UndeleteButtonClick();
    void MMSelectAllItemClick();
    // Selects the rows the learned filter is unsure of, the first made current.
    void MMSelectUnsureItemClick();
    void MemoryDataAfterScroll();
    void GridPopupMenuPopup();
    void CPWinItemClick();
    void CPKOIItemClick();
    void MailMemoryGridTitleClick(int column);
    void SplTimerTimer();
    void OpenButtonClick();
    void SaveButtonClick();
    void ReplyToSelected();
    void OpenMailClient();
    void MMDefFilterItemClick();
    // The selected rows' senders into the friends or the blocklist (from the next fill).
    void MMAddFriendItemClick();
    void MMAddBlockedItemClick();
    void MMSpamItemClick();
    void MMTeachItemClick();
    void TeachSelected(bool spam);
    void MMHamItemClick();
    // Tools > Friends and blocklist: both files in a dialog.
    void MMRulesItemClick();

public slots:
    // Also on the "QR_SHOWSWEPT" broadcast (the checker's menu).
    void MMSweptMailItemClick();
    // On the "QR_SHOWMAIN" broadcast of a second start of the program: the window
    // comes forward, restored when it was minimized.
    void ShowFromAnotherStart();

public:
    void ApplyFilterButtonClick();
    void MMLayoutItemClick(); // Preferences
    void MMAboutItemClick();
    // The modal dialog that runs now (for tests, which answer it while it shows).
    QPointer<class QDialog> ModalDialog;
    void MMContItemClick();
    void MMAccItemClick();
    // The accounts list while it shows (for tests and the after-scroll rule).
    QPointer<class TAccForm> AccForm;

    // Whether the grid draws a row in bold: marked, Highlight on, not drawn as
    // selected, not offline.
    bool RowDrawnBold(int row, bool selected) const;
    // The selected rows as bookmarks, in selection order.
    QList<TBookmark> SelectedRows() const;
    // The rows a command on "the selected messages" acts on: the selection when it
    // holds several, else the current row.
    QList<TBookmark> SelectedOrCurrentRows() const;
    void AddSelectedSenders(bool block);
    // Starts the splash timer when the window shows a splash.
    void StartSplashTimer(QWidget* splash);
    // The Account column: shown while the list holds rows of several accounts, unless
    // the preferences hide it.
    void ShowAccountColumn();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The window's parts are its own: tests find them by their object names (each is
    // named as its field), and the pieces that build or apply them are friends.
    friend class TMainLayout;
    friend struct TMainCommandTable;

    // Components, named as in the window's design.
    TTableModel* MemoryModel;
    TMessageGrid* MailMemoryGrid;
    THeaderPane* HeaderDBMemo;
    QSplitter* MainSplitter;
    QToolBar* MainToolBar;
    TAccountBox* AccViewCombo;
    QProgressBar* MailProgressBar;
    QLabel* StatusPanel[4] = {}; // 0 state, 1 total, 3 hint (2 is the gauge)
    QLabel* MailDiscImage;
    QLabel* MailCheckImage;
    QLabel* MailConImage;
    QLabel* MailOffImage;
    QTimer* SplTimer;
    TViewMsgForm* ViewMsgForm; // the message viewer, for the whole run
    class TSweptMailForm* SweptMailForm = nullptr; // made when first shown

    // Commands: a tool-bar button and its main-menu item are one action.
    QAction* OpenButton;
    QAction* SaveButton;
    QAction* ConnectButton;
    QAction* DisconnectButton;
    QAction* OfflineButton;
    QAction* DeleteButton;
    QAction* UndeleteButton;
    QAction* ViewMsgButton;
    QAction* ReplyButton;
    QAction* RefreshButton;
    QAction* SweepButton;
    QAction* SRButton;
    QAction* ApplyFilterButton;
    QShortcut* StopKey; // Esc during long local work (a filter, reading a list)
    QAction* CPButton;
    QAction* HelpButton;
    QAction* MMSelectAllItem;
    QAction* MMSelectUnsureItem;
    QAction* MMEmailClientItem;
    QAction* MMBreakRCItem;
    QAction* MMOfflinebrowsingItem;
    QAction* MMAccItem;
    QAction* MMPropItem;
    QAction* MMExitItem;
    QAction* MMDefFilterItem;
    QAction* MMSweptMailItem;
    QAction* MMRulesItem;
    QAction* MMAddFriendItem;
    QAction* MMAddBlockedItem;
    QAction* MMSpamItem; // This is spam
    QAction* MMTeachItem; // Tools > Teach from a mail folder
    QAction* MMHamItem;  // This is not spam
    QAction* GPAddFriendItem;
    QAction* GPAddBlockedItem;
    QAction* GPSpamItem;
    QAction* GPHamItem;
    QAction* MMContItem;
    QAction* MMAboutItem;
    QAction* MMCodepageItem; // the Message menu's "&Codepage" submenu
    QAction* CPWinItem;
    QAction* CPKOIItem;
    QAction* MMCPWinItem;
    QAction* MMCPKOIItem;
    QMenu* GridPopupMenu;
    QAction* GPSelectAllItem;
    QAction* GPDeleteItem;
    QAction* GPUndeleteItem;
    QAction* GPViewItem;
    QAction* GPReplyItem;
    QAction* GPRefreshItem;
    QAction* GPSweepItem;
    QAction* GPSRItem;
    QAction* GPCodepageItem;
    QAction* CPWinGridItem;
    QAction* CPKOIGridItem;


    void BuildCommands(); // the actions, menus and tool bar (one table of commands)
    void BuildCentre();
    void BuildStatusBar();
    void BindController();
    void SetCodepageCommand(bool on);
    void ShowPicture(TSessionPicture picture);
    void ShowProgress(int value, int maximum, bool shown);
    void ShowViewer(const TMailMessage* message, bool koi);
    void ShowHeaderOfCurrentRow();
    void MarkRows(bool deleted);
    // Sets the commands as the command-state table's row for event says.
    void ApplyCommandEvent(TCommandEvent event);
    // Runs a command; a failure that escapes it is shown by the general error display.
    template <typename F>
    void Guarded(F&& command);
    void Say(const QString& text, IUserDialogs::Icon icon);

    Services m_services;
    // The controller's pieces under their names in the window.
    TMailbox* MailChecker() const;
    TMemTable* MemoryData;
    TMemTable* AccTable;
    QWidget* m_splash = nullptr;
    bool m_listOfAccounts = false; // the list holds rows of several accounts
    bool m_syncingCursor = false;
    bool m_syncingSelection = false;
    bool m_keyNavigation = false; // the last input in the list was a key
    std::unique_ptr<TLocalWork> m_localWork; // a filter or a list being read
};

template <typename F>
void TMainForm::Guarded(F&& command)
{
    try {
        command();
    } catch (const std::exception& error) {
        Say(ScreenText(QByteArray(error.what()).trimmed()), IUserDialogs::Icon::Stop);
    }
}

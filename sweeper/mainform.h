#pragma once

#include "data/memtable.h"
#include "sweeper/maindialogs.h"
#include "sweeper/commandqueue.h"
#include "sweeper/commandstates.h"
#include "sweeper/settings.h"
#include "transport/pop3session.h"

#include <QDBusConnection>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

class IDialUpService;
class ISoundPlayer;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QShortcut;
class QSplitter;
class TMessageGrid;
class QTimer;
class QToolBar;
class TRegistry;
class TTableModel;
class TViewMsgForm;

// The sweeper's main window: the account box, the commands, the message list beside
// the header pane, the status bar; it drives the POP3 session (connect, fill, mark,
// sweep, refresh) and keeps every command's state in step with it.
class TMainForm : public QMainWindow, public ISettingsWindow {
    Q_OBJECT
public:
    // What the window works with; tests put doubles in.
    struct Services {
        IMainDialogs* dialogs = nullptr;
        ISoundPlayer* sound = nullptr;
        IDialUpService* dialUp = nullptr;
        TRegistry* registry = nullptr;
        QString accountsPath;
        QDBusConnection bus = QDBusConnection::sessionBus(); // for the account broadcast
    };

    explicit TMainForm(const Services& services, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Components, named as in the window's design.
    TPop3Session* MailChecker;
    TMemTable* MemoryData;
    TMemTable* AccTable;
    TTableModel* MemoryModel;
    TMessageGrid* MailMemoryGrid;
    QPlainTextEdit* HeaderDBMemo;
    QSplitter* MainSplitter;
    QToolBar* MainToolBar;
    QComboBox* AccViewCombo;
    QProgressBar* MailProgressBar;
    QLabel* StatusPanel[4] = {}; // 0 state, 1 total, 3 hint (2 is the gauge)
    QLabel* MailDiscImage;
    QLabel* MailCheckImage;
    QLabel* MailConImage;
    QLabel* MailOffImage;
    QTimer* SplTimer;
    QTimer* KeepAliveTimer; // NOOP while connected and idle
    TViewMsgForm* ViewMsgForm; // the message viewer, for the whole run
    QMenu* HeaderPopupMenu;
    QAction* HPSelAllItem;
    QAction* HPCopyItem;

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
    QAction* MMEmailClientItem;
    QAction* MMBreakRCItem;
    QAction* MMOfflinebrowsingItem;
    QAction* MMAccItem;
    QAction* MMPropItem;
    QAction* MMExitItem;
    QAction* MMDefFilterItem;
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

    TSettings Settings;
    bool OfflineMode = false;
    bool Reconnecting = false;
    bool Busy = false;
    bool AccountsDialogOpen = false;
    QByteArray CurrentIndexName;

    // Handlers, one per command and session event.
    void ConnectButtonClick();
    void DisconnectButtonClick();
    void MMBreakRCItemClick();
    void OfflineButtonClick();
    void MMOfflinebrowsingItemClick();
    void MailCheckerConnect();
    void MailCheckerDisconnect();
    void MailCheckerConnectionFailed();
    void MailCheckerFailure();
    void MailCheckerAuthenticationFailed(bool& handled);
    // A certificate that failed verification: the user may trust it for the account.
    void MailCheckerCertificateRejected(bool& handled);
    void DeleteButtonClick();
    void UndeleteButtonClick();
    void MMSelectAllItemClick();
    void SweepButtonClick();
    void SRButtonClick();
    void RefreshButtonClick();
    void MemoryDataAfterScroll();
    void GridPopupMenuPopup();
    void CPWinItemClick();
    void CPKOIItemClick();
    void MailMemoryGridTitleClick(int column);
    void SplTimerTimer();
    void KeepAliveTimerTimer();
    void ViewMsgButtonClick();
    void OpenButtonClick();
    void SaveButtonClick();
    void ReplyToSelected();
    void OpenMailClient();
    void HeaderPopupMenuPopup();
    void MMDefFilterItemClick();
    void ApplyFilterButtonClick();
    void ApplyFilter();
    bool FilterMatches(int row) const;
    void MMLayoutItemClick(); // Preferences
    void MMAboutItemClick();
    // The modal dialog that runs now (for tests, which answer it while it shows).
    QPointer<class QDialog> ModalDialog;
    void SelAllItemClick(); // the header pane's
    void CopyItemClick();   // the header pane's
    // The mailto URL of Reply for one row: the sender and "Re:" + the subject as the
    // row shows them, percent-encoded as UTF-8 (RFC 6068).
    QUrl ReplyUrl(int row) const;
    void MMContItemClick();
    void MMAccItemClick();
    // The accounts list while it shows (for tests and the after-scroll rule).
    QPointer<class TAccForm> AccForm;

    // The change of layout asked for by the preferences: the sizes carry over by the
    // rule of the grid (half the other dimension when the stored one does not fit,
    // at least 20 pixels).
    void ChangeLayout(int layout);
    // Copies the current account into the session; true when host, user or password
    // is empty.
    bool LoadAccountIntoSession();
    // Whether the grid draws a row in bold: marked, Highlight on, not drawn as
    // selected, not offline.
    bool RowDrawnBold(int row, bool selected) const;
    // The selected rows as bookmarks, in selection order.
    QList<TBookmark> SelectedRows() const;
    // Starts the splash timer when the window shows a splash.
    void StartSplashTimer(QWidget* splash);

    // ISettingsWindow
    void ApplyImageSets(const TSettings& settings) override;
    void ApplyLayout(const TSettings& settings) override;
    void ApplyColumns(const TSettings& settings) override;
    void ApplyColumnWidth(int column, int width) override;
    void SetMenuChecks(bool offline, bool breakRC) override;
    void SetAttachFilePath(const QByteArray& folder) override;
    void RestoreNormal(const QRect& bounds) override;
    void RestoreMaximized() override;
    int CurrentGridWidth() const override;
    int CurrentGridHeight() const override;
    bool ColumnVisible(int column) const override;
    int ColumnWidth(int column) const override;
    int CurrentWindowState() const override;
    QRect CurrentBounds() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildCentre();
    void BuildStatusBar();
    void BindSession();
    void FillAccountBox();
    void ShowCurrentAccount();
    void SetCodepageCommand(bool on);
    void SetListCommands(bool on); // Apply filter, both sweeps, Delete, Undelete, Codepage, Select all
    void ShowStateImage(QLabel* image);
    void ShowHeaderOfCurrentRow();
    void MarkRows(bool deleted);
    void Sweep(bool refresh);
    void Reconnect(const QString& incompleteMessage);
    void ConnectSession();
    void RecoverFailedConnect();
    void ShowDisconnected();
    void HangUpOnce();
    void SendKeepAlive();
    // Runs a command that talks to the server, never inside another one's wait (see
    // the definition); FinishServerCommand carries out what was asked for meanwhile.
    using Handler = void (TMainForm::*)();
    void RunServerCommand(Handler handler);
    // Sets the commands as the command-state table's row for event says.
    void ApplyCommandEvent(TCommandEvent event);
    // Long local work with the event loop between its steps (see the definition);
    // LocalWorkStep is false once the work is to stop.
    void BeginLocalWork();
    bool LocalWorkStep(const QString& hint, qint64 done, qint64 total);
    void EndLocalWork();
    void SwitchCodePage(bool toKoi);
    void UpdateCodepageChecks(QAction* windows, QAction* koi);
    void SetSortMarker();
    // Runs a command; a failure that escapes it is shown by the general error display.
    template <typename F>
    void Guarded(F&& command);
    void ShowError(const std::exception& error);
    void Say(const QString& text, IUserDialogs::Icon icon);

    Services m_services;
    quint16 m_scrambleKey = 73;
    QWidget* m_splash = nullptr;
    bool m_syncingCursor = false;
    bool m_syncingSelection = false;
    bool m_keyNavigation = false; // the last input in the list was a key
    bool m_layoutApplied = false; // the settings placed the splitter
    TCommandQueue<Handler> m_commands; // the server commands, one at a time
    bool m_workCanceled = false;     // Esc during long local work
    QString m_hintBeforeWork;
    bool m_hangUpDue = false;          // the session's end has not hung up the line yet
    bool m_accountsUnreadable = false; // the accounts file failed to load: never save over it
    TBookmark m_sessionAccount;        // the account the session was given
    int m_failureEvents = 0;
};

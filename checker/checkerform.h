#pragma once

#include "checker/checkersettings.h"
#include "checker/mailwatch.h"
#include "platform/secretstore.h"

#include <QDBusConnection>
#include <QWidget>

#include <functional>
#include <vector>

class IDialUpService;
class ISoundPlayer;
class IUserDialogs;
class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class TMemTable;
class TMessagesForm;
class TMailbox;
class TRegistry;

// The checker's main window: its settings window (hidden until Properties), the tray
// icon with its menu, and the periodic check of the published default account. It
// never deletes or retrieves a message.
class TCheckerForm : public QWidget {
    Q_OBJECT
public:
    struct Services {
        IUserDialogs* dialogs = nullptr;
        ISoundPlayer* sound = nullptr;
        IDialUpService* dialUp = nullptr;
        TRegistry* registry = nullptr;
        QDBusConnection bus = QDBusConnection::sessionBus(); // the account broadcast, notifications
        // Asks for a sound file (empty: cancelled).
        std::function<QString()> askSoundFile;
        // The keyring with the account's password or refresh token; none: only a
        // published (scrambled) password is used.
        ISecretStore* secrets = nullptr;
        // The file of the messages already announced; empty: beside the accounts file.
        QString seenPath;
        // friends.txt and blocklist.txt; empty: the sweeper's configuration folder.
        QString rulesFolder;
    };

    explicit TCheckerForm(const Services& services, QWidget* parent = nullptr);
    ~TCheckerForm() override;

    TCheckerSettings CheckerSettings;
    TMailWatch* Watch;         // the checks of every watched account, below the windows
    TMailbox* MailChecker; // the first account's session
    TMemTable* MailTable;
    TMessagesForm* MessagesForm = nullptr;
    QTimer* CheckTimer;
    QSystemTrayIcon* AMTrayIcon;
    QMenu* TrayPopupMenu;
    QAction* PropertiesItem;
    QAction* CheckNowItem; // checks every account at once
    QAction* DisableItem;
    QAction* ListItem;
    QAction* SweptMailItem; // the sweeper's swept-mail window
    QAction* ExitItem;
    QSpinBox* HoursEdit;
    QSpinBox* MinEdit;
    QCheckBox* SoundCheckBox;
    QLineEdit* SoundEdit;
    QToolButton* SoundOpenButton;
    QToolButton* SndTestButton;
    QCheckBox* ShowMLCheckBox;
    QCheckBox* AutostartCheckBox; // start with the desktop session (off unless chosen)
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* HelpButton;

    // A desktop notification of a check that found mail, its text plain: by default
    // through the bus's notification server, else the tray's message.
    std::function<void(const QString& title, const QString& text)> Notify;
    // Runs when the main window has closed: the program ends (set by the entry).
    std::function<void()> OnClosed;

    void CheckTimerTimer();
    bool CheckInProgress() const;
    void ToggleDisabled();
    void CheckNowItemClick();
    void PropertiesItemClick();
    void ListItemClick();
    void ExitItemClick();
    void OKButtonClick();
    void CancelButtonClick();
    void SoundCheckBoxClick();
    void SoundOpenButtonClick();
    void SndTestButtonClick();
    void ApplySettingsWindow(bool minimising);
    // The tray face and hint of the state: what the last check found (how much waits,
    // how much of it is new), whether it failed, or that none ran yet.
    QString TrayHint() const;
    // The face's picture name (the QRTW_ICON_... of the state).
    QByteArray TrayFace() const;

public slots:
    // The sweeper published a new default account.
    void ReloadCheckerAccount();

protected:
    void closeEvent(class QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(class QKeyEvent* event) override;

private:
    void BuildWindow();
    void BuildTray();
    void SetControls();
    void ShowFace();
    void ShowCounts();
    // After a check filled its list: the list window, the sound, the notification.
    void AnnounceNew(TMailCheck* check);
    void WatchAccounts();
    // Properties: the watched accounts, each with its sound and notification.
    void ShowWatchedAccounts();

    Services m_services;
    quint16 m_scrambleKey = 73;
    class QFormLayout* m_watchedLayout = nullptr;
    QList<QPair<QCheckBox*, QCheckBox*>> m_watchedBoxes; // each account's sound and notification
};

#pragma once

#include "data/messagefilter.h"
#include "data/spamfilter.h"
#include "data/seenmessages.h"
#include "data/senderrules.h"
#include "accounts/oauth.h"
#include "checker/checkersettings.h"
#include "platform/secretstore.h"

#include <QDBusConnection>
#include <QWidget>

#include <functional>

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
class TPop3Session;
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
    TPop3Session* MailChecker;
    TMemTable* MailTable;
    TMessagesForm* MessagesForm;
    QTimer* CheckTimer;
    QSystemTrayIcon* AMTrayIcon;
    QMenu* TrayPopupMenu;
    QAction* PropertiesItem;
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
    bool CheckInProgress = false;

    // A desktop notification of a check that found mail, its text plain: by default
    // through the bus's notification server, else the tray's message.
    std::function<void(const QString& title, const QString& text)> Notify;
    // Runs when the main window has closed: the program ends (set by the entry).
    std::function<void()> OnClosed;

    void CheckTimerTimer();
    void MailCheckerConnect();
    void MailCheckerDisconnect();
    void MailCheckerConnectionFailed();
    void ToggleDisabled();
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
    void HangUpOnce();
    // The secret the check logs in with: the published password, the keyring's, or an
    // OAuth access token (renew: the server refused the last one). Raises
    // ESignInNeeded when only a sign-in in the sweeper can help.
    QByteArray CheckSecret(bool renew);
    // After the list is filled: which messages are new since the last check, how many
    // the friends and blocklist would sweep; announces only when something is new.
    void AnnounceNew(int count);
    void JudgeLearned();
    // The filters the sweeper publishes as applied after each fill.
    QList<TSavedFilter> PublishedFilters() const;

    Services m_services;
    TNoSecretStore m_noSecrets;
    TOAuthClient m_oauth;
    QByteArray m_refreshToken; // a refresh token the provider rotated, where no keyring took it
    bool m_signInNeeded = false;
    quint16 m_scrambleKey = 73;
    bool m_hangUpDue = false;
    TSeenMessages m_seen;
    TSenderRules m_rules;
    QSet<int> m_newNumbers; // the list's messages first seen by the last check
    QHash<int, QString> m_sweepReasons; // message number -> why the rules would sweep it
    std::unique_ptr<TSpamFilter> m_learned; // the sweeper's learned filter, read only
    int m_waiting = -1;                 // what the last check found; -1: none ran yet
    bool m_checkFailed = false;         // the last check ended without a list
};

#pragma once

#include <QDialog>

#include <functional>

class IUserDialogs;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QSpinBox;

enum class TAccountMode { New, Properties };

// "Account properties": the name, the default mark, the log-in and the server of
// one account (POP3 or IMAP; for IMAP also the folder to sweep and where the sweep
// puts mail).
class TAccPropForm : public QDialog {
    Q_OBJECT
public:
    TAccPropForm(TAccountMode mode, IUserDialogs& dialogs, QWidget* owner = nullptr);

    const TAccountMode AccountMode;
    QLineEdit* NameEdit;
    QCheckBox* DefCheckBox;
    QCheckBox* AllCheckBox;   // "Include in All accounts"
    QCheckBox* WatchCheckBox; // "Watch in Tidewatch"
    QLineEdit* UserEdit;
    QLineEdit* PassEdit;
    // "Automatic", "Password (USER/PASS)", "APOP", "SCRAM-SHA-256", "PLAIN", "OAuth 2.0":
    // the item's index is the TLoginMethod number.
    QComboBox* LoginCombo;
    // Where the password is kept: the keyring, or the settings file scrambled.
    QLabel* SecretNote;
    // "POP3", "IMAP": the item's index is the TMailProtocol number.
    QComboBox* ProtocolCombo;
    QLineEdit* HostEdit;
    // "None", "STARTTLS", "TLS": the item's index is the TSecurity number.
    QComboBox* SecurityCombo;
    QSpinBox* PortEdit;
    QSpinBox* TOEdit;
    // IMAP only (hidden for POP3): the folder to sweep, typed or chosen from the
    // server's folders (empty: INBOX); where the sweep puts the marked messages
    // ("Delete", "Move to the Junk folder", "Move to Trash": the item's index is the
    // TSweepTarget number).
    QComboBox* FolderCombo;
    QPushButton* ListFoldersButton; // shown only with a folder lister
    QComboBox* SweepCombo;
    // What "None" means, shown while it is chosen.
    QLabel* SecurityNote;
    // OAuth 2.0, shown while it is the log-in: the provider (item data "google",
    // "microsoft", "other", "command"), the user's client, the endpoints and scope
    // (filled in for Google and Microsoft), or the token command.
    QGroupBox* OAuthGroup;
    QComboBox* ProviderCombo;
    QLineEdit* ClientIdEdit;
    QLineEdit* ClientSecretEdit;
    QLineEdit* AuthUrlEdit;
    QLineEdit* TokenUrlEdit;
    QLineEdit* ScopeEdit;
    QLineEdit* CommandEdit;
    // A password is stored already: an empty field keeps it.
    void SetPasswordStored(bool stored);
    // What lists the server's folders for the account as the dialog shows it (the
    // owner connects); it raises what went wrong. Without one "List folders..." is
    // hidden.
    void SetFolderLister(std::function<QStringList()> lister);
    // The folder as typed (empty: INBOX).
    QString Folder() const;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* Help;

    // Closes with OK only when name, user, password and host are filled in and hold
    // nothing (nor does the folder) that could break a command line.
    void OKButtonClick();
    // A port at the old choice's default moves to the new choice's default; a port
    // of the user's own stays.
    void SecurityComboChange(int index);
    // Shows the IMAP fields for IMAP only; a port at the old protocol's default moves
    // to the new one's.
    void ProtocolComboChange(int index);
    // The server's folders into the folder box, opened for a choice; a failure is said.
    void ListFoldersButtonClick();
    void LoginComboChange(int index);
    void ProviderComboChange(int index);

private:
    void ShowProtocolChoices();

    IUserDialogs& m_dialogs;
    QFormLayout* m_server;
    QLayout* m_folderRow;
    std::function<QStringList()> m_listFolders;
    int m_protocol = 0;
    int m_security = 0;
    bool m_passwordStored = false;
};

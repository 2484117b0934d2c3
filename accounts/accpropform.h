#pragma once

#include <QDialog>

class IUserDialogs;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

enum class TAccountMode { New, Properties };

// "Account properties": the name, the default mark, the log-in and the server of
// one account.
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
    QLineEdit* HostEdit;
    // "None", "STARTTLS", "TLS": the item's index is the TSecurity number.
    QComboBox* SecurityCombo;
    QSpinBox* PortEdit;
    QSpinBox* TOEdit;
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
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* Help;

    // Closes with OK only when name, user, password and host are filled in and hold
    // nothing that could break a POP3 command line.
    void OKButtonClick();
    // A port at the old choice's default moves to the new choice's default; a port
    // of the user's own stays.
    void SecurityComboChange(int index);
    void LoginComboChange(int index);
    void ProviderComboChange(int index);

private:
    IUserDialogs& m_dialogs;
    int m_security = 0;
    bool m_passwordStored = false;
};

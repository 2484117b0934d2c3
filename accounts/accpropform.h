#pragma once

#include <QDialog>

class IUserDialogs;
class QCheckBox;
class QComboBox;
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
    QLineEdit* UserEdit;
    QLineEdit* PassEdit;
    QLineEdit* HostEdit;
    // "None", "STARTTLS", "TLS": the item's index is the TSecurity number.
    QComboBox* SecurityCombo;
    QSpinBox* PortEdit;
    QSpinBox* TOEdit;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* Help;

    // Closes with OK only when name, user, password and host are filled in and hold
    // nothing that could break a POP3 command line.
    void OKButtonClick();
    // A port at the old choice's default moves to the new choice's default; a port
    // of the user's own stays.
    void SecurityComboChange(int index);

private:
    IUserDialogs& m_dialogs;
    int m_security = 0;
};

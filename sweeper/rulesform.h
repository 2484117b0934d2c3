#pragma once

#include <QDialog>

class IUserDialogs;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TSenderRules;

// "Friends and blocklist": both rule files as plain text, one entry a line, edited and
// written back on OK (a file that cannot be written is said, and the dialog stays).
class TRulesForm : public QDialog {
    Q_OBJECT
public:
    TRulesForm(TSenderRules& rules, IUserDialogs& dialogs, QWidget* parent = nullptr);

    QTabWidget* ListTabs;
    QPlainTextEdit* FriendsEdit;
    QPlainTextEdit* BlocklistEdit;
    QLabel* CountLabel; // the entries of the list shown
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* HelpButton;

    void OKButtonClick();

private:
    void ShowCount();

    TSenderRules& m_rules;
    IUserDialogs& m_dialogs;
};

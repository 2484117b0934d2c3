#pragma once

#include <QDialog>

#include <functional>

class ISecretStore;
class IUserDialogs;
class QPushButton;
class QTableView;
class TMemTable;
class TTableModel;

// "Accounts": the list of accounts with New, Delete, Default and Properties. The row
// chosen in the list is the current account.
class TAccForm : public QDialog {
    Q_OBJECT
public:
    // secrets: where passwords are kept (the properties dialog says which, and shows a
    // stored one as a placeholder); a deleted account's secrets are forgotten there.
    TAccForm(TMemTable& accTable, quint16 scrambleKey, IUserDialogs& dialogs, ISecretStore& secrets,
             QWidget* owner = nullptr);

    QTableView* AccDBGrid;
    QPushButton* NewButton;
    QPushButton* DelButton;
    QPushButton* DefaultButton;
    QPushButton* PropButton;
    QPushButton* HelpButton;
    QPushButton* CloseButton;
    // Lists the server's folders for the account as its properties dialog shows it
    // (IMAP); unset, the dialog offers no listing.
    std::function<QStringList(const class TAccPropForm&)> FolderLister;

    void NewButtonClick();
    void DelButtonClick();
    void DefaultButtonClick();
    void PropButtonClick();
    void HelpButtonClick();
    // The current account changed: Default is on exactly when it is not the default.
    void AccTableAfterScroll();

private:
    // What the properties dialog showed when it opened: a field whose control still
    // shows it keeps its stored value byte for byte.
    struct Shown {
        QString name, user, host, password;
        int port = 0, timeOut = 0, security = 0, login = 0;
        QByteArray oauth; // the OAuth settings as JSON
        bool inAll = true;
        bool watched = false;
        int protocol = 0, sweepTo = 0;
        QString folder;
    };
    static Shown ShownIn(const class TAccPropForm& form);
    void StoreFields(class TAccPropForm& form, const Shown* shown = nullptr);
    void ShowCurrentRow();
    void PrepareSecrets(class TAccPropForm& form, bool inKeyring);
    void PrepareFolders(class TAccPropForm& form);

    TMemTable& m_table;
    TTableModel* m_model;
    quint16 m_key;
    IUserDialogs& m_dialogs;
    ISecretStore& m_secrets;
};

#pragma once

#include "data/memtable.h"

#include <QDBusConnection>
#include <QString>

class IUserDialogs;
class TPop3Session;
class TRegistry;

// The sweeper's accounts: the table the accounts dialog edits, read from and saved to
// the accounts file (a file that cannot be read is never saved over), the account
// given to the session, and what a session learns for it (a trusted certificate).
class TSessionAccounts {
public:
    TSessionAccounts(IUserDialogs& dialogs, TRegistry& registry, QString path, QDBusConnection bus);

    TMemTable& Table() { return m_table; }
    quint16 ScrambleKey() const { return m_scrambleKey; }

    // Reads the accounts file; a file that cannot be read is said once and kept as
    // it is until the user adds accounts.
    void LoadFile();
    // Saves the accounts after the accounts dialog and publishes the default one.
    void SaveEdited();
    // Copies the current account into session and remembers it as the session's;
    // true when host, user or password is empty.
    bool LoadIntoSession(TPop3Session& session);
    // Keeps a certificate the user trusted with the session's account (saved, and
    // published when it is the default account).
    void TrustFingerprint(const QByteArray& fingerprint);

private:
    IUserDialogs& m_dialogs;
    TRegistry& m_registry;
    QString m_path;
    QDBusConnection m_bus;
    TMemTable m_table;
    quint16 m_scrambleKey;
    bool m_unreadable = false; // the file failed to load: never save over it
    TBookmark m_sessionAccount;
};

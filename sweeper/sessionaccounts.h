#pragma once

#include "accounts/accountsecrets.h"
#include "accounts/oauth.h"
#include "data/memtable.h"
#include "transport/mailbox.h"

#include <QDBusConnection>
#include <QSet>
#include <QString>

class ISecretStore;
class IUserDialogs;
class TRegistry;

// The sweeper's accounts: the table the accounts dialog edits, read from and saved to
// the accounts file (a file that cannot be read is never saved over), the account
// given to the session, and what a session learns for it (a trusted certificate).
class TSessionAccounts {
public:
    // secrets: the keyring (a store without one keeps passwords scrambled in the file);
    // openBrowser shows an OAuth provider's sign-in page.
    TSessionAccounts(IUserDialogs& dialogs, TRegistry& registry, QString path, QDBusConnection bus,
                     ISecretStore& secrets, std::function<bool(const QUrl&)> openBrowser);

    TMemTable& Table() { return m_table; }
    // The unit of an account's time-out (a minute); tests shorten it.
    int MinuteMs = 60000;
    quint16 ScrambleKey() const { return m_scrambleKey; }
    ISecretStore& Secrets() { return m_secrets; }

    // Reads the accounts file; a file that cannot be read is said once and kept as
    // it is until the user adds accounts.
    void LoadFile();
    // Saves the accounts after the accounts dialog and publishes the default one.
    void SaveEdited();
    // Copies the current account into session and remembers it as the session's;
    // true when host, user or password is empty. An OAuth account's secret is an
    // access token: fetched (or refreshed) here; when only the user can help, the
    // user is asked to sign in in the browser. Raises Exception when no token can be
    // had (EAbortError when the user declined the sign-in).
    bool LoadIntoSession(TMailbox& session);
    // The protocol of the current account.
    TMailProtocol CurrentProtocol() const;
    // A new access token for the session's account after the server refused one
    // (asking for a sign-in only when the refresh token no longer works).
    void RenewAccessToken(TMailbox& session);
    // The name of the account selected (empty when there is none).
    QByteArray CurrentAccountName() const;
    // The name of the session's account (empty when it is gone).
    QByteArray SessionAccountName();
    // Which account the session's renewals and trusted certificates are for: with
    // every account connected at once, the one whose session asks.
    TBookmark SessionAccount() const { return m_sessionAccount; }
    void SetSessionAccount(TBookmark account) { m_sessionAccount = account; }
    // The user name and password typed after a refused log-in, once the server took
    // them: kept as the account's own (the keyring, or the file where no keyring takes
    // it, said as after the accounts dialog), saved and published to the checker.
    void KeepLogIn(TBookmark account, const QByteArray& user, const QByteArray& password);
    // Keeps a certificate the user trusted with the session's account (saved, and
    // published when it is the default account).
    void TrustFingerprint(const QByteArray& fingerprint);

private:
    QByteArray AccessToken(bool renew);
    // Keeps a new refresh token of the current row; one the keyring declines is said
    // once per account and run, with where it is kept instead.
    void KeepRefreshToken(const QByteArray& token);
    void SaveQuietly();
    // Passwords into the keyring, the file saved and the accounts published; a
    // password the keyring declined is said.
    void SaveWithSecrets();

    IUserDialogs& m_dialogs;
    TRegistry& m_registry;
    QString m_path;
    QDBusConnection m_bus;
    TMemTable m_table;
    quint16 m_scrambleKey;
    bool m_unreadable = false; // the file failed to load: never save over it
    TBookmark m_sessionAccount;
    ISecretStore& m_secrets;
    TRefusedSecrets m_refusedSecrets; // not offered to the keyring again until changed
    QSet<QByteArray> m_refusedTokens; // accounts whose declined refresh token was said
    TOAuthClient m_oauth;
};

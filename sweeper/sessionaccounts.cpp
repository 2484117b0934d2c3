/*
 * Owns the account table. It is loaded from the accounts file and saved back after secrets are
 * offered to the keyring, then the default account is published through the registry and bus. It
 * feeds the current account into a TMailbox, and for OAuth it fetches, refreshes or signs in for
 * tokens. m_unreadable blocks every write to the file, and m_sessionAccount is the row that
 * renewals, log-ins and fingerprints are kept for. Methods that work on another row save the
 * cursor's bookmark and go back to it afterwards.
 */
#include "sweeper/sessionaccounts.h"

#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "data/screentext.h"
#include "platform/atomicfile.h"
#include "platform/eventloop.h"
#include "platform/secretstore.h"
#include "platform/userdialogs.h"
#include "transport/mailbox.h"

TSessionAccounts::TSessionAccounts(IUserDialogs& dialogs, TRegistry& registry, QString path, QDBusConnection bus,
                                   ISecretStore& secrets, std::function<bool(const QUrl&)> openBrowser)
    : m_dialogs(dialogs), m_registry(registry), m_path(std::move(path)), m_bus(std::move(bus)),
      m_scrambleKey(ReadScrambleKey(registry)), m_secrets(secrets), m_oauth(std::move(openBrowser))
{
    // The table gets its fields here, before LoadFile fills it.
    DefineAccTable(m_table);
}

void TSessionAccounts::LoadFile()
{
    // An empty return means the load worked; otherwise it holds the text shown to the user.
    const QString failure = LoadAccounts(m_table, m_path);
    if (failure.isEmpty())
        return;
    m_unreadable = true;
    m_dialogs.Message(failure + QStringLiteral("\n\nThe accounts file is kept as it is, and Quarrow starts without "
                                               "accounts. Accounts you add are saved in a new file; the old one is "
                                               "then renamed."),
                      QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning, IUserDialogs::Buttons::Ok);
}

void TSessionAccounts::SaveEdited()
{
    if (m_unreadable) {
        // With no accounts of the user's own there is nothing to save (and the
        // published account stays); new ones go into a new file once the old one has
        // a name of its own.
        if (m_table.IsEmpty())
            return;
        QString error;
        // An empty result means the rename failed. m_unreadable then stays set, so the next save
        // tries the rename again.
        if (platform::MoveAside(m_path, &error).isEmpty()) {
            m_dialogs.Message(
                QStringLiteral("The accounts cannot be saved: the unreadable file \"%1\" cannot be renamed (%2).")
                    .arg(m_path, error),
                QStringLiteral("Quarrow"), IUserDialogs::Icon::Stop, IUserDialogs::Buttons::Ok);
            return;
        }
        m_unreadable = false;
    }
    SaveWithSecrets();
}

void TSessionAccounts::SaveWithSecrets()
{
    // Passwords typed in the dialog (and those of files written before) go to the
    // keyring when one answers; the file then keeps none.
    // A password the keyring refused stays in the file, said once; the keyring is not
    // asked for it again until it changes.
    QList<QByteArray> refused;
    // m_refusedSecrets carries across saves. refused collects only this save's account names, for
    // the message below.
    MoveSecretsToKeyring(m_table, m_scrambleKey, m_secrets, &m_refusedSecrets, &refused);
    // Secrets are moved before the file is written, so passwords the keyring took are not written
    // to it. Publishing comes after the save.
    SaveAccounts(m_table, m_path);
    PublishDefaultAccount(m_table, m_registry, m_bus);
    if (!refused.isEmpty()) {
        QStringList names;
        for (const QByteArray& name : refused)
            names << QStringLiteral("\"%1\"").arg(ScreenText(name));
        m_dialogs.Message(QStringLiteral("The desktop keyring did not take the password of %1. It stays in the "
                                         "accounts file, scrambled only; the keyring is asked again when the "
                                         "password changes.")
                              .arg(names.join(QStringLiteral(", "))),
                          QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning, IUserDialogs::Buttons::Ok);
    }
}

// After a sign-in: the account's new refresh token saved, and published for the
// checker where the file keeps it (no keyring).
void TSessionAccounts::SaveQuietly()
{
    if (m_unreadable)
        return;
    SaveAccounts(m_table, m_path);
    // A publish failure is swallowed, so it does not break the token fetch that led here.
    try {
        PublishDefaultAccount(m_table, m_registry, m_bus);
    } catch (const std::exception&) {
    }
}

bool TSessionAccounts::LoadIntoSession(TMailbox& session)
{
    // The row is taken as the session's account before anything below can throw.
    m_sessionAccount = m_table.GetBookmark();
    session.Host = m_table.FieldByName("ACC_Host").AsString();
    session.Port = m_table.FieldByName("ACC_Port").AsInteger();
    session.TimeOut = platform::TimerInterval(m_table.FieldByName("ACC_TOut").AsInteger(), MinuteMs);
    session.UserID = m_table.FieldByName("ACC_User").AsString();
    session.LoginMethod = LoginMethodFromNumber(m_table.FieldByName("ACC_Login").AsInteger());
    session.Security = SecurityFromNumber(m_table.FieldByName("ACC_Security").AsInteger());
    session.TrustedFingerprint = m_table.FieldByName("ACC_Fingerprint").AsString();
    // POP3 has the inbox alone: a folder the account kept from IMAP days is not its.
    const bool imap = MailProtocolFromNumber(m_table.FieldByName("ACC_Protocol").AsInteger()) == TMailProtocol::Imap;
    session.Folder = imap ? m_table.FieldByName("ACC_Folder").AsString() : QByteArray();
    session.SweepTo = SweepTargetFromNumber(m_table.FieldByName("ACC_SweepTo").AsInteger());
    // Host or user empty: reports incomplete without looking up a password or token.
    if (session.Host.isEmpty() || session.UserID.isEmpty())
        return true;
    session.Password = UsesAccessToken(session.LoginMethod) ? AccessToken(false)
                                                            : AccountPassword(m_table, m_scrambleKey, m_secrets);
    // A lookup that yields nothing, such as an empty stored password, also reports incomplete.
    return session.Password.isEmpty();
}

TMailProtocol TSessionAccounts::CurrentProtocol() const
{
    // RecNo is 1-based, so subtracting 1 gives the row index. An empty table falls back to POP3.
    return m_table.IsEmpty() ? TMailProtocol::Pop3
                             : MailProtocolFromNumber(m_table.IntegerAt(m_table.RecNo() - 1, m_table.FieldNo("ACC_Protocol")));
}

QByteArray TSessionAccounts::CurrentAccountName() const
{
    return m_table.IsEmpty() ? QByteArray() : m_table.ValueAt(m_table.RecNo() - 1, m_table.FieldNo("ACC_Name"));
}

QByteArray TSessionAccounts::SessionAccountName()
{
    if (!m_table.BookmarkValid(m_sessionAccount))
        return {};
    // The cursor is restored, so the row selected in the accounts dialog does not move.
    const TBookmark current = m_table.GetBookmark();
    m_table.GotoBookmark(m_sessionAccount);
    const QByteArray name = m_table.FieldByName("ACC_Name").AsString();
    m_table.GotoBookmark(current);
    return name;
}

void TSessionAccounts::RenewAccessToken(TMailbox& session)
{
    if (!m_table.BookmarkValid(m_sessionAccount))
        throw Exception("The account of the session is gone");
    const TBookmark current = m_table.GetBookmark();
    m_table.GotoBookmark(m_sessionAccount);
    try {
        session.Password = AccessToken(true);
    } catch (...) {
        // The cursor goes back before the rethrow, so a failed renewal leaves the selection where
        // it was.
        m_table.GotoBookmark(current);
        throw;
    }
    m_table.GotoBookmark(current);
}

// The current row's access token: cached, refreshed, or after a sign-in the user agrees to.
QByteArray TSessionAccounts::AccessToken(bool renew)
{
    // Works on the cursor's row, so callers must place it on the account first.
    const TOAuthSettings settings = TOAuthSettings::FromJson(m_table.FieldByName("ACC_OAuth").AsString());
    const QString key = AccountKey(m_table);
    try {
        QByteArray rotated;
        const QByteArray token = m_oauth.AccessToken(
            key, settings, AccountRefreshToken(m_table, m_scrambleKey, m_secrets), renew, &rotated);
        // A rotated refresh token is stored before the access token is returned.
        if (!rotated.isEmpty())
            KeepRefreshToken(rotated);
        return token;
    } catch (const ESignInNeeded& why) {
        const QString name = QString::fromUtf8(m_table.FieldByName("ACC_Name").AsString());
        const QString question =
            QStringLiteral("The account \"%1\" needs you to sign in with its mail provider (%2).\n\n"
                           "Your browser opens the provider's sign-in page; when it says that you may close it, "
                           "come back here. Sign in now?")
                .arg(name, QString::fromUtf8(why.Message()));
        // Declining throws EAbortError, which LoadAccount passes over without a message. Yes falls
        // through to SignIn.
        if (m_dialogs.Message(question, QStringLiteral("Sign in"), IUserDialogs::Icon::Question,
                              IUserDialogs::Buttons::YesNo)
            != IUserDialogs::Answer::Yes)
            throw EAbortError("Sign-in declined");
    }
    const TOAuthClient::Tokens tokens = m_oauth.SignIn(key, settings);
    // A sign-in that returns no refresh token keeps the one already stored.
    if (!tokens.refreshToken.isEmpty())
        KeepRefreshToken(tokens.refreshToken);
    return tokens.accessToken;
}

void TSessionAccounts::KeepRefreshToken(const QByteArray& token)
{
    // True when the keyring took the token. The file is written in either case.
    const bool inKeyring = StoreRefreshToken(m_table, m_scrambleKey, m_secrets, token);
    SaveQuietly();
    // Without any keyring the account properties say where secrets are; a keyring that
    // declines is told once, as for a password.
    if (inKeyring || !m_secrets.Available())
        return;
    const QByteArray key = m_table.FieldByName("ACC_Key").AsString();
    // Keyed by ACC_Key and held only in memory, so each account is warned at most once per run.
    if (m_refusedTokens.contains(key))
        return;
    m_refusedTokens.insert(key);
    // When the account is also published elsewhere, the warning names that place too.
    const QString where = WatchedInTidewatch(m_table, m_table.RecNo() - 1)
                              ? QStringLiteral("the accounts file and Tidewatch's settings")
                              : QStringLiteral("the accounts file");
    m_dialogs.Message(QStringLiteral("The desktop keyring did not take the sign-in of \"%1\" (its OAuth refresh "
                                     "token). It is kept in %2, scrambled only: anyone who can read those files "
                                     "can use it to read your mail. Each new token is offered to the keyring again.")
                          .arg(ScreenText(m_table.FieldByName("ACC_Name").AsString()), where),
                      QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning, IUserDialogs::Buttons::Ok);
}

void TSessionAccounts::KeepLogIn(TBookmark account, const QByteArray& user, const QByteArray& password)
{
    // A stale bookmark or an empty password keeps nothing.
    if (!m_table.BookmarkValid(account) || password.isEmpty())
        return;
    const TBookmark current = m_table.GetBookmark();
    m_table.GotoBookmark(account);
    // Only a change in user or password writes. The same pair typed again leaves the row and the
    // file untouched.
    const bool changed = m_table.FieldByName("ACC_User").AsString() != user
                         || AccountPassword(m_table, m_scrambleKey, m_secrets) != password;
    if (changed) {
        // Scrambled into the row as the properties dialog keeps a typed password; the
        // save below moves it to the keyring where one takes it.
        m_table.Edit();
        m_table.FieldByName("ACC_User").SetAsString(user);
        m_table.FieldByName("ACC_Pass").SetAsString(Encrypt(password, m_scrambleKey));
        m_table.Post();
    }
    m_table.GotoBookmark(current);
    // With an unreadable file the change stays in memory only.
    if (changed && !m_unreadable)
        SaveWithSecrets();
}

void TSessionAccounts::TrustFingerprint(const QByteArray& fingerprint)
{
    if (!m_table.BookmarkValid(m_sessionAccount))
        return;
    const TBookmark current = m_table.GetBookmark();
    m_table.GotoBookmark(m_sessionAccount);
    m_table.Edit();
    m_table.FieldByName("ACC_Fingerprint").SetAsString(fingerprint);
    m_table.Post();
    // The default flag is read while still on the session's row.
    const bool isDefault = m_table.FieldByName("ACC_Default").AsBoolean();
    m_table.GotoBookmark(current);
    // The fingerprint stays in the table even when the file cannot be written.
    if (m_unreadable)
        return;
    SaveAccounts(m_table, m_path);
    // Only the default account is published, and a publish failure is swallowed.
    if (isDefault) {
        try {
            PublishDefaultAccount(m_table, m_registry, m_bus);
        } catch (const std::exception&) {
        }
    }
}

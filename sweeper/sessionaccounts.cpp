#include "sweeper/sessionaccounts.h"

#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "platform/atomicfile.h"
#include "platform/eventloop.h"
#include "platform/userdialogs.h"
#include "transport/pop3session.h"

TSessionAccounts::TSessionAccounts(IUserDialogs& dialogs, TRegistry& registry, QString path, QDBusConnection bus)
    : m_dialogs(dialogs), m_registry(registry), m_path(std::move(path)), m_bus(std::move(bus)),
      m_scrambleKey(ReadScrambleKey(registry))
{
    DefineAccTable(m_table);
}

void TSessionAccounts::LoadFile()
{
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
        if (platform::MoveAside(m_path, &error).isEmpty()) {
            m_dialogs.Message(
                QStringLiteral("The accounts cannot be saved: the unreadable file \"%1\" cannot be renamed (%2).")
                    .arg(m_path, error),
                QStringLiteral("Quarrow"), IUserDialogs::Icon::Stop, IUserDialogs::Buttons::Ok);
            return;
        }
        m_unreadable = false;
    }
    SaveAccounts(m_table, m_path);
    PublishDefaultAccount(m_table, m_registry, m_bus);
}

bool TSessionAccounts::LoadIntoSession(TPop3Session& session)
{
    m_sessionAccount = m_table.GetBookmark();
    session.Host = m_table.FieldByName("ACC_Host").AsString();
    session.Port = m_table.FieldByName("ACC_Port").AsInteger();
    session.TimeOut = platform::TimerInterval(m_table.FieldByName("ACC_TOut").AsInteger(), 60000);
    session.UserID = m_table.FieldByName("ACC_User").AsString();
    session.Password = Decrypt(m_table.FieldByName("ACC_Pass").AsString(), m_scrambleKey);
    session.Security = SecurityFromNumber(m_table.FieldByName("ACC_Security").AsInteger());
    session.TrustedFingerprint = m_table.FieldByName("ACC_Fingerprint").AsString();
    return session.Host.isEmpty() || session.UserID.isEmpty() || session.Password.isEmpty();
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
    const bool isDefault = m_table.FieldByName("ACC_Default").AsBoolean();
    m_table.GotoBookmark(current);
    if (m_unreadable)
        return;
    SaveAccounts(m_table, m_path);
    if (isDefault) {
        try {
            PublishDefaultAccount(m_table, m_registry, m_bus);
        } catch (const std::exception&) {
        }
    }
}

// What a session asks the user: its password again after a refusal, a certificate not
// yet trusted, a sign-in. With All accounts, one question at a time.
#include "sweeper/sessioncontroller.h"

#include "data/screentext.h"
#include "sweeper/accountsession.h"
#include "sweeper/certificatequestion.h"

// --- The one account's session

void TSessionController::KeepTypedLogIn(TBookmark account, const QByteArray& user, const QByteArray& password)
{
    try {
        m_accounts.KeepLogIn(account, user, password);
    } catch (const std::exception& error) {
        Say(QStringLiteral("The server took the new password, but it could not be kept with the account:\n\n%1\n\n"
                           "Enter it in the account's properties.")
                .arg(ScreenText(QByteArray(error.what()).trimmed())),
            IUserDialogs::Icon::Warning);
    }
}

void TSessionController::MailCheckerAuthenticationFailed(bool& handled)
{
    if (UsesAccessToken(m_session->LoginMethod)) {
        // A refused access token: a new one without asking the user (a sign-in only
        // when the refresh token no longer works); a second refusal is shown as it is.
        try {
            m_accounts.RenewAccessToken(*m_session);
            m_session->Deadline = TimeOutDeadline(m_deadline, m_session->TimeOut);
            handled = true;
            return;
        } catch (const EAbortError&) {
            ++m_failureEvents;
        } catch (const std::exception& error) {
            ++m_failureEvents;
            ShowError(error);
        }
        if (m_session->Connected())
            m_session->Disconnect();
        else
            HangUpOnce();
        emit StateText(QStringLiteral("Disconnected"));
        return;
    }
    ++m_failureEvents;
    QByteArray user = m_session->UserID;
    QByteArray password = m_session->Password;
    const bool answered = m_services.dialogs->AskAuthentication(QString::fromLatin1(m_session->Host), user, password);
    // The time the user took does not count against the server.
    m_session->Deadline = TimeOutDeadline(m_deadline, m_session->TimeOut);
    if (answered) {
        m_session->UserID = user;
        m_session->Password = password;
        // Kept as the account's once the server takes it (MailCheckerConnect).
        m_typed = true;
        m_typedUser = user;
        m_typedPassword = password;
        handled = true;
        return;
    }
    if (m_session->Connected())
        m_session->Disconnect();
    else
        HangUpOnce();
    emit StateText(QStringLiteral("Disconnected"));
}

void TSessionController::MailCheckerCertificateRejected(bool& handled)
{
    const ECertificateRejected& rejected = m_session->RejectedCertificate();
    if (rejected.Fingerprint.isEmpty())
        return; // no certificate to trust: the failure is shown as it is
    ++m_failureEvents;
    const QString text = CertificateQuestion(ScreenText(m_session->Host), !m_session->TrustedFingerprint.isEmpty(),
                                             rejected.Reasons, rejected.Fingerprint);
    const bool trusted = m_services.dialogs->Message(text, QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning,
                                                     IUserDialogs::Buttons::YesNo)
                         == IUserDialogs::Answer::Yes;
    m_session->Deadline = TimeOutDeadline(m_deadline, m_session->TimeOut);
    if (!trusted) {
        emit StateText(QStringLiteral("Disconnected"));
        return;
    }
    m_session->TrustedFingerprint = rejected.Fingerprint;
    handled = true;
    m_accounts.TrustFingerprint(rejected.Fingerprint);
}

// --- All accounts


// On the account's thread: the question waits for any other question to close; a stop
// asked for meanwhile drops it unasked. The time the user took does not count against
// the server: the connect's time-out starts afresh.
bool TSessionController::AskFromAccount(TAccountSession& account, const std::function<bool()>& question)
{
    TMailbox& session = account.Session();
    const bool answer = m_questions.Ask([&] { return !account.Stopping() && question(); },
                                        [&] { return account.Stopping() || session.Canceled(); });
    session.Deadline = TimeOutDeadline(account.CommandDeadline, session.TimeOut);
    return answer;
}

// On the window's thread while the account's thread waits: a refused access token is
// renewed (a sign-in asked for only when needed), a refused password asked again,
// naming the account. A password typed is kept once the server takes it; a question
// cancelled leaves the account out until the next Connect.
bool TSessionController::AskAccountLogIn(TAccountSession& account)
{
    TMailbox& session = account.Session();
    if (UsesAccessToken(session.LoginMethod)) {
        try {
            m_accounts.SetSessionAccount(account.Account());
            m_accounts.RenewAccessToken(session);
            return true;
        } catch (const EAbortError&) {
            account.FailureText = QStringLiteral("the sign-in was declined");
            account.Declined = true;
        } catch (const std::exception& error) {
            account.FailureText = ScreenText(QByteArray(error.what()).trimmed());
        }
        return false;
    }
    QByteArray user = session.UserID;
    QByteArray password = session.Password;
    const QString where = QStringLiteral("%1 (%2)").arg(ScreenText(account.Name()), ScreenText(session.Host));
    if (!m_services.dialogs->AskAuthentication(where, user, password)) {
        account.Declined = true;
        return false;
    }
    session.UserID = user;
    session.Password = password;
    account.Typed = true;
    account.TypedUser = user;
    account.TypedPassword = password;
    return true;
}

bool TSessionController::AskAccountCertificate(TAccountSession& account)
{
    TMailbox& session = account.Session();
    const ECertificateRejected& rejected = session.RejectedCertificate();
    if (rejected.Fingerprint.isEmpty())
        return false; // no certificate to trust: the failure is told as it is
    const QString text = QStringLiteral("The account \"%1\":\n\n").arg(ScreenText(account.Name()))
                         + CertificateQuestion(ScreenText(session.Host), !session.TrustedFingerprint.isEmpty(),
                                               rejected.Reasons, rejected.Fingerprint);
    if (m_services.dialogs->Message(text, QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning,
                                    IUserDialogs::Buttons::YesNo)
        != IUserDialogs::Answer::Yes) {
        account.Declined = true;
        return false;
    }
    session.TrustedFingerprint = rejected.Fingerprint;
    m_accounts.SetSessionAccount(account.Account());
    m_accounts.TrustFingerprint(rejected.Fingerprint);
    return true;
}

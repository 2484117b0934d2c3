#include "checker/mailcheck.h"

#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/learnedsettings.h"
#include "accounts/publish.h"
#include "judge/learnedjudge.h"
#include "judge/messagefilter.h"
#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/summaryrow.h"
#include "platform/dialup.h"
#include "platform/eventloop.h"
#include "platform/registry.h"
#include "transport/login.h"
#include "transport/mailbox.h"
#include "transport/sockerror.h"

#include <QFileInfo>
#include <QScopedValueRollback>

namespace {

// Why a check failed, as the tray's hint says it: the error's own words (a server's
// reply, a socket error) on one line of plain text, not too long for a hint.
QString ReasonOf(const QByteArray& error)
{
    // Its lines joined as sentences: "Authentication failed. The server said: -ERR ...".
    QString text;
    for (const QString& part : ScreenText(error.trimmed()).split(QLatin1Char('\n'))) {
        const QString line = OneLine(part).simplified();
        if (line.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QString(QStringLiteral(".:;!?")).contains(text.back()) ? QStringLiteral(" ") : QStringLiteral(". ");
        text += line;
    }
    if (text.isEmpty())
        return QStringLiteral("the connection ended before the list was read");
    constexpr int kLongest = 160;
    if (text.size() > kLongest)
        text = text.left(kLongest - 3) + QStringLiteral("...");
    return text;
}

} // namespace

QString TMailCheck::SeenPath(const QString& given)
{
    return given.isEmpty() ? TSeenMessages::PathBeside(AccountsFilePath()) : given;
}

TMailCheck::TMailCheck(const Services& services, const TCheckerSettings& settings, const TWatchedAccount& account,
                       QObject* parent)
    : QObject(parent),
      m_services(services),
      m_settings(settings),
      m_account(account),
      m_scrambleKey(ReadScrambleKey(*services.registry)),
      m_worker(std::make_unique<TSessionThread>(MailProtocolFromNumber(account.Protocol))),
      m_session(&m_worker->Session()),
      m_fill(new TMemTable),
      m_list(new TMemTable(this)),
      m_ownSeen(services.seen ? nullptr : std::make_unique<TSeenMessages>(SeenPath(services.seenPath))),
      m_seen(services.seen ? *services.seen : *m_ownSeen),
      m_rules(services.rulesFolder.isEmpty() ? TSenderRules::DefaultFolder() : services.rulesFolder)
{
    m_session->Port = 110;
    messagetable::DefineMailTable(*m_list);
    messagetable::DefineMailTable(*m_fill);
    // The session works on a thread of its own, so that a slow account holds up
    // neither the windows nor the other accounts' checks. Its handlers run there.
    m_worker->Adopt(m_fill);
    connect(m_worker.get(), &TSessionThread::Done, this, [this] { CheckEnded(); });
    m_session->OnConnect = [this] { SessionConnected(); };
    m_session->OnConnectionFailed = [this] { SessionFailed(); };
    m_session->OnFailure = [this] { SessionFailed(); };
    // A refused log-in asks for nothing: the same steps as a failure.
    m_session->OnAuthenticationFailed = [this](bool& handled) {
        // A refused access token is renewed once without the user (on the windows'
        // thread, where the tokens are kept); anything else ends the check.
        if (UsesAccessToken(m_session->LoginMethod)) {
            QByteArray token;
            m_worker->OnWindow([this, &token] {
                try {
                    token = Secret(true);
                } catch (const ESignInNeeded&) {
                    m_signInNeeded = true;
                    emit StateChanged();
                } catch (const std::exception&) {
                }
            });
            if (!token.isEmpty()) {
                m_session->Password = token;
                handled = true;
                return;
            }
        }
        SessionFailed();
    };
}

TMailCheck::~TMailCheck()
{
    // A check under way is given up and waited for before anything it uses goes; an
    // end reported meanwhile is not shown any more.
    m_inProgress = false;
    m_worker.reset();
}

void TMailCheck::Check()
{
    if (m_waitJob) {
        // The wait's session gives way; the check follows once it has ended.
        m_checkAfterWait = true;
        m_worker->Cancel(false);
        return;
    }
    if (m_account.User.isEmpty() || m_account.Host.isEmpty() || m_inProgress || m_starting)
        return;
    m_stopWaiting = false;
    // Fetching a token waits in the event loop, where a tick or Check now may come.
    const QScopedValueRollback starting(m_starting, true);
    QByteArray secret;
    try {
        secret = Secret(false);
    } catch (const ESignInNeeded&) {
        // Said in the tray's hint until a check logs in again; the sweeper asks at its
        // next connect.
        m_signInNeeded = true;
        emit StateChanged();
        return;
    } catch (const std::exception&) {
        return; // the token server cannot be reached now: the next tick tries again
    }
    if (secret.isEmpty())
        return;
    m_inProgress = true;
    m_hangUpDue = true;
    m_connected = false;
    m_sessionFailed = false;
    m_sessionFailure.clear();
    m_uidls.clear();
    // The session is idle on its thread: its settings are set from here.
    m_session->UserID = m_account.User;
    m_session->Host = m_account.Host;
    m_session->Port = m_account.Port;
    m_session->Password = secret;
    m_session->LoginMethod = LoginMethodFromNumber(m_account.Login);
    m_session->TimeOut = platform::TimerInterval(m_account.TOut, 60000);
    m_session->Security = SecurityFromNumber(m_account.Security);
    m_session->TrustedFingerprint = m_account.Fingerprint;
    // A check only looks: nothing on the server changes, not even what was read.
    m_session->ReadOnly = true;
    m_session->Folder = MailProtocolFromNumber(m_account.Protocol) == TMailProtocol::Imap ? m_account.Folder
                                                                                         : QByteArray();
    // The first lines of each body when the learned filter judges them (TOP n K).
    const TLearnedSettings learned = ReadLearnedSettings(*m_services.registry);
    m_session->SummaryBodyLines = learned.on ? learned.bodyLines : 0;
    // The whole session (log-in, fill, log-out) runs within Connect on its thread;
    // its end is told back once, when Connect has returned.
    m_worker->Start([this] {
        try {
            m_session->Connect();
        } catch (const std::exception& error) {
            // Whatever failed, the session ends here (QUIT, then close), so the next
            // tick starts afresh instead of finding a session still open.
            m_sessionFailed = true;
            m_sessionFailure = QByteArray(error.what());
            // A failed connect says only that it failed: the socket's error says why.
            const QByteArray socketError = LookupErrorMessage(m_session->LastErrorNo());
            const QByteArray why = socketError.mid(socketError.indexOf(':') + 1);
            if (dynamic_cast<const ESockError*>(&error) && !why.isEmpty() && !m_sessionFailure.contains(why))
                m_sessionFailure = m_sessionFailure.trimmed() + ": " + why;
            m_session->QuitAfterFailure();
        } catch (...) {
            m_sessionFailed = true;
            m_session->QuitAfterFailure();
        }
    });
}

void TMailCheck::Cancel()
{
    if (m_waitRetry)
        m_waitRetry->stop();
    m_stopWaiting = true;
    m_checkAfterWait = false;
    if (m_inProgress || m_waitJob)
        m_worker->Cancel(false);
}

void TMailCheck::SetAccount(const TWatchedAccount& account)
{
    m_account = account;
    m_refreshToken.clear();
    m_oauth.Forget(QString::fromLatin1(m_account.SecretKey));
}

QByteArray TMailCheck::Secret(bool renew)
{
    ISecretStore& secrets = m_services.secrets ? *m_services.secrets : m_noSecrets;
    const QString key = QString::fromLatin1(m_account.SecretKey);
    if (!UsesAccessToken(LoginMethodFromNumber(m_account.Login))) {
        if (!m_account.Pass.isEmpty() || key.isEmpty())
            return m_account.Pass;
        return secrets.Read(PasswordKey(key)).value_or(QByteArray());
    }
    const TOAuthSettings settings = TOAuthSettings::FromJson(m_account.OAuth);
    QByteArray refresh = m_refreshToken;
    if (refresh.isEmpty() && !key.isEmpty())
        refresh = secrets.Read(RefreshTokenKey(key)).value_or(QByteArray());
    if (refresh.isEmpty())
        refresh = Decrypt(settings.scrambledRefreshToken, m_scrambleKey);
    QByteArray rotated;
    const QByteArray token = m_oauth.AccessToken(key, settings, refresh, renew, &rotated);
    if (!rotated.isEmpty() && !(key.isEmpty() ? false : secrets.Write(RefreshTokenKey(key), rotated)))
        m_refreshToken = rotated;
    return token;
}

// On the session's thread: the list and the ids, then the log-out.
void TMailCheck::SessionConnected()
{
    if (!m_session->Connected())
        return; // STAT refused: the session has closed itself
    if (m_waitJob) {
        WaitInSession();
        return;
    }
    m_fill->EmptyTable();
    const int count = m_session->MessageCount();
    if (count != 0)
        FillMessageTable(*m_session, *m_fill, {});
    m_uidls = count > 0 && m_session->HasUniqueIds() ? m_session->UniqueIds() : QHash<int, QByteArray>{};
    m_count = count;
    m_connected = true;
    m_canWait = m_session->CanWaitForNews();
    m_session->Disconnect();
}

// Back on the windows' thread, the session idle: what it read is judged and shown.
void TMailCheck::CheckEnded()
{
    if (m_waitJob) {
        WaitEnded();
        return;
    }
    if (!m_inProgress)
        return; // given up meanwhile
    HangUpOnce();
    if (m_sessionFailed) {
        m_failed = true;
        m_failureText = ReasonOf(m_sessionFailure);
        emit StateChanged();
    }
    if (m_connected) {
        m_signInNeeded = false;
        m_list->EmptyTable();
        messagetable::CopyRows(*m_fill, *m_list);
        m_newNumbers.clear();
        m_freshNumbers.clear();
        m_sweepReasons.clear();
        m_newLines.clear();
        m_waiting = m_count;
        m_failed = false;
        m_failureText.clear();
        Judge();
        emit Checked();
    } else {
        // The rows read before a failure in the fill stay in view.
        m_list->EmptyTable();
        messagetable::CopyRows(*m_fill, *m_list);
    }
    m_inProgress = false;
    emit Ended();
    if (m_connected && m_canWait)
        StartWaiting();
}

QList<TSavedFilter> TMailCheck::PublishedFilters() const
{
    TRegistry& registry = *m_services.registry;
    QByteArray json;
    try {
        if (registry.OpenKey(QLatin1String(kCheckerKey), false) && registry.ValueExists(QStringLiteral("Filters")))
            json = registry.ReadString(QStringLiteral("Filters"));
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
    return SavedFiltersFromJson(json);
}

void TMailCheck::Judge()
{
    // The ids of what waits now: the server's UIDLs where CAPA offers them, else a
    // digest of each summary.
    const QHash<int, QByteArray>& uidls = m_uidls;
    const int numberField = m_list->FieldNo("MM_Number"), from = m_list->FieldNo("MM_From"),
              subject = m_list->FieldNo("MM_Subj"), date = m_list->FieldNo("MM_DT"), bytes = m_list->FieldNo("MM_Bytes");
    QList<QByteArray> ids;
    QHash<int, QByteArray> idOf;
    for (int row = 0; row < m_list->RecordCount(); ++row) {
        const int number = m_list->IntegerAt(row, numberField);
        QByteArray id = uidls.value(number);
        if (id.isEmpty())
            id = TSeenMessages::DigestOf({m_list->ValueAt(row, from), m_list->ValueAt(row, subject),
                                          m_list->ValueAt(row, date), m_list->ValueAt(row, bytes)});
        ids << id;
        idOf.insert(number, id);
    }
    QSet<QByteArray> unlooked;
    const QSet<QByteArray> fresh = m_seen.Update(m_account.SeenKey(), ids, nullptr, &unlooked);
    m_idOf = idOf;
    // The rules of the sweeper (friends, blocklist, the filters it publishes as applied
    // after each fill) judge every waiting message.
    TFilterRun run(*m_list, PublishedFilters(), true, &m_rules);
    while (!run.Step(*m_list, 1000)) {
    }
    m_sweepReasons = run.MarkReasons(*m_list);
    JudgeLearned();
    // The new ones, named in the notification, a friend's first.
    QStringList friendLines, otherLines;
    for (int row = 0; row < m_list->RecordCount(); ++row) {
        const int number = m_list->IntegerAt(row, numberField);
        if (unlooked.contains(idOf.value(number)))
            m_newNumbers.insert(number);
        if (!fresh.contains(idOf.value(number)))
            continue;
        m_freshNumbers.insert(number);
        const QString line = OneLine(ScreenText(m_list->ValueAt(row, from))).trimmed() + QStringLiteral(": ")
                             + OneLine(ScreenText(m_list->ValueAt(row, subject))).trimmed();
        (m_rules.Judge(m_list->ValueAt(row, from)).friendOf ? friendLines : otherLines) << line;
    }
    m_newLines = friendLines + otherLines;
}

// The learned filter counts for the sweep too, with the sweeper's database (read only)
// and cuts: its spam verdicts after the rules, never for a friend's message unless the
// account's server found it forged; its unsure ones are named apart.
void TMailCheck::JudgeLearned()
{
    m_unsureReasons.clear();
    const TLearnedSettings settings = ReadLearnedSettings(*m_services.registry);
    if (!settings.on)
        return;
    if (!m_learned)
        m_learned = std::make_unique<TSpamFilter>(
            LearnedDatabasePath(m_services.seenPath.isEmpty() ? AccountsFilePath() : m_services.seenPath), true);
    if (!m_learned->IsOpen())
        m_learned->Open();
    else
        m_learned->Refresh();
    TLearnedJudge judge(*m_learned);
    judge.SetCuts(CutsInUse(settings, *m_learned));
    const QString host = QString::fromLatin1(m_account.Host);
    judge.SetServerOf([host](int) { return host; });
    judge.ScoreNew(*m_list);
    const int numberField = m_list->FieldNo("MM_Number"), from = m_list->FieldNo("MM_From");
    for (int row = 0; row < m_list->RecordCount(); ++row) {
        const int number = m_list->IntegerAt(row, numberField);
        if (m_sweepReasons.contains(number))
            continue;
        const TLearnedVerdict verdict = judge.VerdictOf(number);
        if (verdict != TLearnedVerdict::Spam && verdict != TLearnedVerdict::Unsure)
            continue;
        QString reason = judge.Reason(number), forged;
        if (m_rules.Judge(m_list->ValueAt(row, from)).friendOf) {
            if (!judge.Forged(number, &forged))
                continue;
            if (!reason.contains(forged))
                reason += QStringLiteral("; a friend's address, but ") + forged;
        }
        (verdict == TLearnedVerdict::Spam ? m_sweepReasons : m_unsureReasons).insert(number, reason);
    }
}

void TMailCheck::Looked()
{
    m_seen.Looked(m_account.SeenKey());
}

void TMailCheck::ShowLooked()
{
    const QSet<QByteArray> unlooked = m_seen.Unlooked(m_account.SeenKey());
    for (auto it = m_newNumbers.begin(); it != m_newNumbers.end();) {
        if (unlooked.contains(m_idOf.value(*it)))
            ++it;
        else
            it = m_newNumbers.erase(it);
    }
}

int TMailCheck::NewForSweep() const
{
    int count = 0;
    for (const int number : m_freshNumbers)
        count += m_sweepReasons.contains(number) ? 1 : 0;
    return count;
}

int TMailCheck::NewUnsure() const
{
    int count = 0;
    for (const int number : m_freshNumbers)
        count += m_unsureReasons.contains(number) ? 1 : 0;
    return count;
}

// On the session's thread: a failure ends the session (its end is told once Connect
// has returned).
void TMailCheck::SessionFailed()
{
    m_sessionFailed = true;
    m_session->QuitAfterFailure();
}

// One check, one hang-up: a refused log-in reports the session's end twice.
void TMailCheck::HangUpOnce()
{
    if (std::exchange(m_hangUpDue, false) && m_settings.BreakRC)
        HangUpDialUp(*m_services.dialUp);
}

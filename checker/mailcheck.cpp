#include "checker/mailcheck.h"

#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/learnedsettings.h"
#include "accounts/publish.h"
#include "data/learnedjudge.h"
#include "data/messagefilter.h"
#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/summaryrow.h"
#include "platform/dialup.h"
#include "platform/eventloop.h"
#include "platform/registry.h"
#include "transport/login.h"
#include "transport/pop3session.h"
#include "transport/uniqueids.h"

#include <QFileInfo>

TMailCheck::TMailCheck(const Services& services, const TCheckerSettings& settings, const TWatchedAccount& account,
                       QObject* parent)
    : QObject(parent),
      m_services(services),
      m_settings(settings),
      m_account(account),
      m_scrambleKey(ReadScrambleKey(*services.registry)),
      m_session(new TPop3Session(this)),
      m_list(new TMemTable(this)),
      m_seen(services.seenPath.isEmpty() ? QFileInfo(AccountsFilePath()).absolutePath() + QStringLiteral("/Seen.json")
                                         : services.seenPath),
      m_rules(services.rulesFolder.isEmpty() ? TSenderRules::DefaultFolder() : services.rulesFolder)
{
    m_session->Port = 110;
    m_session->DeleteOnRead = false;
    messagetable::DefineMailTable(*m_list);
    m_session->OnConnect = [this] { SessionConnected(); };
    m_session->OnDisconnect = [this] { SessionEnded(); };
    m_session->OnConnectionFailed = [this] { SessionFailed(); };
    m_session->OnFailure = [this] { SessionFailed(); };
    // A refused log-in asks for nothing: the same steps as a failure.
    m_session->OnAuthenticationFailed = [this](bool& handled) {
        // A refused access token is renewed once without the user; anything else ends the check.
        if (UsesAccessToken(m_session->LoginMethod)) {
            try {
                m_session->Password = Secret(true);
                handled = true;
                return;
            } catch (const ESignInNeeded&) {
                m_signInNeeded = true;
                emit StateChanged();
            } catch (const std::exception&) {
            }
        }
        SessionFailed();
    };
}

TMailCheck::~TMailCheck()
{
    m_session->OnDisconnect = nullptr;
}

void TMailCheck::Check()
{
    if (m_account.User.isEmpty() || m_account.Host.isEmpty() || m_inProgress)
        return;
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
    m_session->UserID = m_account.User;
    m_session->Host = m_account.Host;
    m_session->Port = m_account.Port;
    m_session->Password = secret;
    m_session->LoginMethod = LoginMethodFromNumber(m_account.Login);
    m_session->TimeOut = platform::TimerInterval(m_account.TOut, 60000);
    m_session->Security = SecurityFromNumber(m_account.Security);
    m_session->TrustedFingerprint = m_account.Fingerprint;
    // The first lines of each body when the learned filter judges them (TOP n K).
    const TLearnedSettings learned = ReadLearnedSettings(*m_services.registry);
    m_session->SummaryBodyLines = learned.on ? learned.bodyLines : 0;
    try {
        m_session->Connect();
    } catch (...) {
        // Whatever failed, the session ends here (QUIT, then close), so the next tick
        // starts afresh instead of finding a session still open.
        m_session->QuitAfterFailure();
        HangUpOnce();
        m_inProgress = false;
        emit Ended();
    }
}

void TMailCheck::Cancel()
{
    if (m_inProgress)
        m_session->Cancel();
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

void TMailCheck::SessionConnected()
{
    if (!m_session->Connected())
        return; // STAT refused: the session has closed itself
    m_signInNeeded = false;
    m_list->EmptyTable();
    m_newNumbers.clear();
    m_sweepReasons.clear();
    m_newLines.clear();
    const int count = m_session->MessageCount();
    emit Filling(count);
    if (count != 0)
        FillMessageTable(*m_session, *m_list, {});
    m_waiting = count;
    m_failed = false;
    Judge();
    emit Checked();
    m_session->Disconnect();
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
    const QHash<int, QByteArray> uidls =
        m_waiting > 0 && m_session->HasCapability("UIDL") ? UniqueIds(*m_session) : QHash<int, QByteArray>{};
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
    const QSet<QByteArray> fresh = m_seen.Update(m_account.SeenKey(), ids);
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
        if (!fresh.contains(idOf.value(number)))
            continue;
        m_newNumbers.insert(number);
        const QString line = OneLine(ScreenText(m_list->ValueAt(row, from))).trimmed() + QStringLiteral(": ")
                             + OneLine(ScreenText(m_list->ValueAt(row, subject))).trimmed();
        (m_rules.Judge(m_list->ValueAt(row, from)).friendOf ? friendLines : otherLines) << line;
    }
    m_newLines = friendLines + otherLines;
}

// The learned filter counts for the sweep too, with the sweeper's database (read only)
// and threshold, after the rules and never for a friend.
void TMailCheck::JudgeLearned()
{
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
    judge.ScoreNew(*m_list);
    const int numberField = m_list->FieldNo("MM_Number"), from = m_list->FieldNo("MM_From");
    for (int row = 0; row < m_list->RecordCount(); ++row) {
        const int number = m_list->IntegerAt(row, numberField);
        if (!m_sweepReasons.contains(number) && judge.Marks(number, settings.threshold)
            && !m_rules.Judge(m_list->ValueAt(row, from)).friendOf)
            m_sweepReasons.insert(number, judge.Reason(number));
    }
}

int TMailCheck::NewForSweep() const
{
    int count = 0;
    for (const int number : m_newNumbers)
        count += m_sweepReasons.contains(number) ? 1 : 0;
    return count;
}

int TMailCheck::FirstNewRow() const
{
    const int numberField = m_list->FieldNo("MM_Number");
    for (int row = 0; row < m_list->RecordCount(); ++row) {
        if (m_newNumbers.contains(m_list->IntegerAt(row, numberField)))
            return row;
    }
    return -1;
}

void TMailCheck::SessionEnded()
{
    HangUpOnce();
    m_inProgress = false;
    emit Ended();
}

void TMailCheck::SessionFailed()
{
    m_failed = true;
    emit StateChanged();
    if (!m_session->QuitAfterFailure())
        HangUpOnce();
}

// One check, one hang-up: a refused log-in reports the session's end twice.
void TMailCheck::HangUpOnce()
{
    if (std::exchange(m_hangUpDue, false) && m_settings.BreakRC)
        HangUpDialUp(*m_services.dialUp);
}

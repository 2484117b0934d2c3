#include "sweeper/sessioncontroller.h"

#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/seenmessages.h"
#include "data/sweptbin.h"
#include "platform/attachmentfolder.h"
#include "platform/dialup.h"
#include "platform/eventloop.h"
#include "platform/sound.h"
#include "sweeper/accountsession.h"
#include "sessions/mailboxes.h"
#include "sweeper/operations.h"
#include "sweeper/savedfilters.h"
#include "sweeper/settings.h"
#include "transport/messageparser.h"
#include "transport/partdecode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Thrown through the session's connect when the fill stopped for a close,
// Disconnect or Offline: the connect then ends without a failure to tell.
struct FillStopped {};

} // namespace

TSessionController::TSessionController(const Services& services, TSettings& settings, QObject* parent)
    : QObject(parent),
      m_services(services),
      m_settings(settings),
      m_session(NewMailbox(TMailProtocol::Pop3, this)),
      m_messages(new TMemTable(this)),
      m_accounts(*services.dialogs, *services.registry, services.accountsPath, services.bus,
                 services.secrets ? *services.secrets : m_noSecrets, services.openBrowser),
      m_lock(services.accountsPath),
      m_keepAliveTimer(new QTimer(this)),
      m_rules(services.rulesFolder.isEmpty() ? TSenderRules::DefaultFolder() : services.rulesFolder),
      m_commands({[this](TServerCommand command) { Run(command); },
                  [](TServerCommand command) {
                      return command == TServerCommand::Disconnect || command == TServerCommand::Offline;
                  },
                  [this] { return Connected(); }, [this] { emit CloseNow(); }})
{
    m_session->Port = 110;
    messagetable::DefineMemoryData(*m_messages);
    m_learnedSettings = ReadLearnedSettings(*services.registry);
    WireSession();
    connect(m_keepAliveTimer, &QTimer::timeout, this, [this] { KeepAliveTimerTimer(); });
    // The keyring may wait for its own unlock prompt: the window says so, and
    // Disconnect (or a close) cancels the wait.
    if (services.secrets) {
        services.secrets->OnWaiting = [this](bool waiting) {
            emit StateText(waiting ? QStringLiteral("Waiting for the desktop keyring (Disconnect cancels)")
                                   : QString());
        };
    }
}

void TSessionController::WireSession()
{
    m_session->OnConnect = [this] { MailCheckerConnect(); };
    m_session->OnDisconnect = [this] { MailCheckerDisconnect(); };
    m_session->OnConnectionFailed = [this] { MailCheckerConnectionFailed(); };
    m_session->OnFailure = [this] { MailCheckerFailure(); };
    m_session->OnAuthenticationFailed = [this](bool& handled) { MailCheckerAuthenticationFailed(handled); };
    m_session->OnCertificateRejected = [this](bool& handled) { MailCheckerCertificateRejected(handled); };
}

void TSessionController::UseProtocol(TMailProtocol protocol)
{
    if (m_session->Protocol() == protocol || m_session->Connected())
        return;
    // The attachment folder is the window's setting, kept across accounts.
    const QByteArray attachFolder = m_session->AttachFilePath;
    m_session->OnDisconnect = nullptr;
    delete m_session;
    m_session = NewMailbox(protocol, this);
    m_session->AttachFilePath = attachFolder;
    WireSession();
}

TSessionController::~TSessionController()
{
    m_all.clear();
    m_session->OnDisconnect = nullptr;
    if (m_services.secrets)
        m_services.secrets->OnWaiting = nullptr;
}

void TSessionController::Say(const QString& text, IUserDialogs::Icon icon)
{
    m_services.dialogs->Message(text, QStringLiteral("Quarrow"), icon, IUserDialogs::Buttons::Ok);
}

void TSessionController::PlaySound(bool sweep)
{
    if (sweep)
        PlayEventSound(*m_services.sound, m_settings.UseSweepSound, m_settings.SweepPredefined,
                       m_settings.SweepPredefinedIndex, QString::fromLocal8Bit(m_settings.SweepSound));
    else
        PlayEventSound(*m_services.sound, m_settings.UseConnectSound, m_settings.ConnectPredefined,
                       m_settings.ConnectPredefinedIndex, QString::fromLocal8Bit(m_settings.ConnectSound));
}

void TSessionController::ShowError(const std::exception& error)
{
    Say(ScreenText(QByteArray(error.what()).trimmed()) + std::exchange(m_pendingNote, QString()),
        IUserDialogs::Icon::Stop);
}

bool TSessionController::LoadAccount(const QString& incompleteMessage)
{
    try {
        // One program at a time per account: no second sweep of the mailbox meanwhile.
        const QByteArray account = m_accounts.CurrentAccountName();
        QString holder;
        if (!m_lock.Take(account, &holder)) {
            Say(QStringLiteral("The account %1 is in use by %2. Connect again when it is done.")
                    .arg(ScreenText(account), holder),
                IUserDialogs::Icon::Warning);
            return false;
        }
        UseProtocol(m_accounts.CurrentProtocol());
        if (!m_accounts.LoadIntoSession(*m_session))
            return true;
        Say(incompleteMessage, IUserDialogs::Icon::Information);
    } catch (const EAbortError&) {
        // The user declined to sign in: nothing to tell.
    } catch (const std::exception& error) {
        ShowError(error);
    }
    // No session comes of it: the account is free for others again.
    if (!m_session->Connected())
        m_lock.Release();
    return false;
}

void TSessionController::SetProgress(int value, bool shown)
{
    emit Progress(value, m_progressMaximum, shown);
}

// --- The queue

void TSessionController::RunServerCommand(TServerCommand command)
{
    if (m_commands.Running() && m_services.secrets
        && (command == TServerCommand::Disconnect || command == TServerCommand::Offline))
        m_services.secrets->Cancel();
    m_commands.Run(command, command == TServerCommand::KeepAlive);
}

bool TSessionController::RunServerCommand(TServerCommand command, QDeadlineTimer deadline)
{
    const QDeadlineTimer outer = std::exchange(m_deadline, deadline);
    RunServerCommand(command);
    m_deadline = outer;
    m_session->Deadline = m_deadline;
    return !deadline.hasExpired();
}

// One server command; a failure that escapes it is shown.
void TSessionController::Run(TServerCommand command)
{
    try {
        m_session->Deadline = m_deadline;
        if (command == TServerCommand::Connect) {
            m_allMode = m_allChosen;
            m_leftOut.clear(); // Connect asks every account again
        }
        if (m_allMode) {
            switch (command) {
            case TServerCommand::None: break;
            case TServerCommand::Connect: ConnectAll(); break;
            case TServerCommand::Disconnect: EndAll(false); break;
            case TServerCommand::Offline: EndAll(true); break;
            case TServerCommand::SweepAndDisconnect: SweepAll(false); break;
            case TServerCommand::SweepAndRefresh: SweepAll(true); break;
            case TServerCommand::Refresh: RefreshAll(); break;
            case TServerCommand::View: ViewAll(); break;
            case TServerCommand::KeepAlive: KeepAliveAll(); break;
            }
            return;
        }
        switch (command) {
        case TServerCommand::None: break;
        case TServerCommand::Connect:
            emit AccountsShown(false);
            ConnectButtonClick();
            break;
        case TServerCommand::Disconnect: DisconnectButtonClick(); break;
        case TServerCommand::Offline: OfflineButtonClick(); break;
        case TServerCommand::SweepAndDisconnect: Sweep(false); break; // SweepButtonClick
        case TServerCommand::SweepAndRefresh: Sweep(true); break;     // SRButtonClick
        case TServerCommand::Refresh: RefreshButtonClick(); break;
        case TServerCommand::View: ViewMsgButtonClick(); break;
        case TServerCommand::KeepAlive: SendKeepAlive(); break;
        }
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

bool TSessionController::AskClose()
{
    if (!m_busy && !m_commands.Running())
        return true;
    m_commands.AskClose();
    if (m_services.secrets)
        m_services.secrets->Cancel();
    // A look-up, connect or TLS handshake has no reply to wait for: it is given up at
    // once, whatever the account's time-out.
    if (m_session->SettingUp())
        m_session->Cancel();
    for (const auto& account : m_all)
        account->Stop();
    return false;
}

void TSessionController::EndSession()
{
    if (!m_all.empty()) {
        EndAll(false);
        return;
    }
    try {
        if (m_session->Connected())
            m_session->Disconnect();
    } catch (const std::exception& error) {
        ShowError(error);
    }
}

// --- Connect, and the recovery every failure passes through

void TSessionController::ConnectButtonClick()
{
    if (m_accounts.Table().IsEmpty()) {
        Say(QStringLiteral("Account is not selected"), IUserDialogs::Icon::Information);
        return;
    }
    if (!LoadAccount(QStringLiteral("All connection parameters should be defined")))
        return;
    emit PictureShown(TSessionPicture::Disconnected);
    emit CommandsChanged(TCommandEvent::ConnectAccepted);
    m_offlineMode = false;
    m_messages->EmptyTable();
    emit StateText(QStringLiteral("Connecting..."));
    ConnectSession();
}

// Connects the session; its connected event fills the list. Used by Connect and by
// the reconnection of Refresh and Sweep & Refresh, which fail alike.
void TSessionController::ConnectSession()
{
    const int failureEvents = m_failureEvents;
    m_hangUpDue = true;
    m_typed = false;
    // The account's time-out bounds the connect as a whole (a server that drips its
    // bytes included), and then each message of the fill.
    m_session->Deadline = TimeOutDeadline(m_deadline, m_session->TimeOut);
    try {
        m_session->Connect();
    } catch (const std::exception& error) {
        RecoverFailedConnect();
        // The failure events have told the user already; a failure without one (a
        // host that cannot be found, a refused TOP, a fill that broke off) is shown here.
        if (m_failureEvents == failureEvents && !m_commands.CloseAsked())
            ShowError(error);
    } catch (...) {
        RecoverFailedConnect(); // a fill stopped for a close
    }
}

// After an operation that failed or was stopped, whatever the reason and whatever
// the session's events did meanwhile: no flag stays on, the session is ended, and
// the window is Disconnected (or keeps its offline list) with Connect available.
void TSessionController::RecoverFailedConnect()
{
    m_busy = false;
    m_reconnecting = false;
    SetProgress(0, false);
    m_session->Deadline = m_deadline; // a connect's own bound ends with it
    m_session->QuitAfterFailure(); // the disconnected event puts the window in order
    if (!m_session->Connected())
        ShowDisconnected();
    emit CommandsChanged(TCommandEvent::ConnectFailed);
}

// The window without a session: the ordinary path of the disconnected event. It may
// run more than once for one session end; the dial-up line is hung up once.
void TSessionController::ShowDisconnected()
{
    HangUpOnce();
    m_lock.Release();
    m_all.clear();
    emit StateTip({});
    emit PictureShown(TSessionPicture::Disconnected);
    if (m_offlineMode) {
        emit CommandsChanged(TCommandEvent::DisconnectedOffline);
        return;
    }
    emit CommandsChanged(TCommandEvent::Disconnected);
    emit StateText(QStringLiteral("Disconnected"));
    emit CountText({});
    m_messages->EmptyTable();
}

// One session end, one hang-up: the session's events may report an end twice (a
// refused log-in closes the connection in the handler and again in its clean-up).
void TSessionController::HangUpOnce()
{
    if (std::exchange(m_hangUpDue, false) && m_settings.BreakRC)
        HangUpDialUp(*m_services.dialUp);
}

void TSessionController::Looked(const TMailbox& session)
{
    TSeenMessages(TSeenMessages::PathBeside(m_services.accountsPath))
        .Looked(TSeenMessages::AccountKey(session.UserID, session.Host, session.Port, session.Folder));
}

void TSessionController::MailCheckerConnect()
{
    // The server took the log-in: one typed after a refusal is the account's now.
    if (std::exchange(m_typed, false))
        KeepTypedLogIn(m_accounts.SessionAccount(), m_typedUser, m_typedPassword);
    // STAT refused after the log-in: the session has closed itself already.
    if (!m_session->Connected())
        return;
    emit PictureShown(TSessionPicture::Checking);
    emit StateText(QStringLiteral("Checking..."));
    const int count = m_session->MessageCount();
    emit CountText(QStringLiteral("Total:%1").arg(count));
    if (count != 0) {
        m_busy = true;
        emit CommandsChanged(TCommandEvent::FillStarts);
        m_progressMaximum = count;
        SetProgress(0, true);
        emit FillBegins();
        // The learned filter may judge the first lines of each body too: TOP n K.
        m_session->SummaryBodyLines = m_learnedSettings.on ? m_learnedSettings.bodyLines : 0;
        PrepareLearnedFill();
        // The gauge moves ten times a second; the list shows its new rows four times
        // a second (each showing repaints the list, which costs more than the rows).
        QElapsedTimer sinceRowsShown;
        sinceRowsShown.start();
        // The account's time-out bounds each message of the fill.
        const auto stop = [this] {
            m_session->Deadline = TimeOutDeadline(m_deadline, m_session->TimeOut);
            return m_commands.StopAsked();
        };
        bool filled = false;
        try {
            filled = TFillOperation(*m_session, *m_messages)
                         .Run(stop,
                              [&](int number, int all) {
                                  SetProgress(number, true);
                                  ScoreRowsBeside(); // the scores come with the rows, not after them
                                  if (sinceRowsShown.elapsed() >= 250 || number == all) {
                                      emit FillShows();
                                      sinceRowsShown.restart();
                                  }
                              });
        } catch (...) {
            emit FillEnds();
            throw;
        }
        emit FillEnds();
        m_session->Deadline = m_deadline;
        if (!filled)
            throw FillStopped{};
        ApplyRules(); // while busy: the window follows the cursor only from First() below
        m_busy = false;
        SetProgress(0, false);
        emit CommandsChanged(m_settings.Offline ? TCommandEvent::FillEndsOffline : TCommandEvent::FillEndsOnline);
        m_messages->First();
    }
    Looked(*m_session);
    PlaySound(false);
    if (m_settings.Offline) {
        emit PictureShown(TSessionPicture::None);
        OfflineButtonClick();
        return;
    }
    emit CommandsChanged(TCommandEvent::ConnectedOnline);
    emit StateText(QStringLiteral("Connected"));
    emit PictureShown(TSessionPicture::Connected);
    KeepAliveChanged();
}

void TSessionController::RulesChanged()
{
    m_rules.Refresh();
    if (m_messages->IsEmpty())
        return;
    const int numberField = m_messages->FieldNo("MM_Number");
    const int fromField = m_messages->FieldNo("MM_From");
    const TBookmark current = m_messages->GetBookmark();
    for (int position = 0; position < m_messages->RecordCount(); ++position) {
        const int number = m_messages->IntegerAt(position, numberField);
        const auto reason = m_reasons.constFind(number);
        if (reason == m_reasons.constEnd() || m_userMarked.contains(number)
            || reason->startsWith(QLatin1String("learned:"))) // judged again below
            continue;
        const TSenderRules::Verdict sender = m_rules.Judge(m_messages->ValueAt(position, fromField));
        const bool holds = reason->startsWith(QLatin1String("blocklist: ")) ? !sender.blockedBy.isEmpty()
                                                                            : !sender.friendOf;
        if (holds)
            continue;
        m_messages->GotoBookmark(m_messages->BookmarkAt(position));
        m_messages->Edit();
        m_messages->FieldByName("Deleted").SetAsBoolean(false);
        m_messages->Post();
        m_reasons.erase(reason);
    }
    // The senders alone: the filters act at a fill or at Apply filter, as before.
    TFilterRun run(*m_messages, {}, true, &m_rules, m_userMarked);
    if (run.Active()) {
        while (!run.Step(*m_messages, 1000)) {
        }
        run.Finish(*m_messages, &m_reasons);
    }
    JudgeLearned(); // a friend's mail is not the filter's to mark
    if (m_messages->BookmarkValid(current))
        m_messages->GotoBookmark(current);
    emit ListRedrawn();
}

void TSessionController::ApplyRules()
{
    m_reasons.clear();
    m_userMarked.clear();
    // The friends, the blocklist and the filters first; then the learned filter marks
    // what they left unmarked (never a friend's message).
    TFilterRun run(*m_messages, SavedFilters(m_settings), true, &m_rules);
    if (run.Active()) {
        while (!run.Step(*m_messages, 1000)) {
        }
        run.Finish(*m_messages, &m_reasons);
    }
    MarkLearned();
    emit ListRedrawn();
}

void TSessionController::UserMarked(int number)
{
    m_userMarked.insert(number);
    m_reasons.remove(number);
}

QString TSessionController::MarkReason(int row) const
{
    const TMemTable& list = *m_messages;
    if ((m_reasons.isEmpty() && m_unsure.isEmpty()) || row < 0 || row >= list.RecordCount())
        return {};
    const int number = list.IntegerAt(row, list.FieldNo("MM_Number"));
    return list.BooleanAt(row, list.FieldNo("Deleted")) ? m_reasons.value(number) : m_unsure.value(number);
}

bool TSessionController::Unsure(int row) const
{
    const TMemTable& list = *m_messages;
    return !m_unsure.isEmpty() && row >= 0 && row < list.RecordCount() && !list.BooleanAt(row, list.FieldNo("Deleted"))
           && m_unsure.contains(list.IntegerAt(row, list.FieldNo("MM_Number")));
}

void TSessionController::DisconnectButtonClick()
{
    m_session->Disconnect();
}

void TSessionController::MailCheckerDisconnect()
{
    m_keepAliveTimer->stop();
    SetProgress(0, false);
    if (m_reconnecting) {
        emit PictureShown(TSessionPicture::None);
        emit CommandsChanged(TCommandEvent::DisconnectedReconnecting);
        m_messages->EmptyTable();
        return;
    }
    ShowDisconnected();
}

void TSessionController::MailCheckerConnectionFailed()
{
    ++m_failureEvents;
    if (m_session->Connected())
        m_session->Disconnect();
    else
        HangUpOnce();
    emit StateText(QStringLiteral("Disconnected"));
    if (!m_commands.CloseAsked()) // a connect given up for the close is no failure to tell
        Say(QStringLiteral("Connection failed"), IUserDialogs::Icon::Stop);
}

void TSessionController::MailCheckerFailure()
{
    // A refused command: the session ends at once with QUIT, so the deletions made
    // so far take effect.
    ++m_failureEvents;
    m_busy = false;
    m_reconnecting = false;
    if (!m_session->QuitAfterFailure())
        HangUpOnce();
    emit StateText(QStringLiteral("Disconnected"));
    Say(QStringLiteral("Operation failed"), IUserDialogs::Icon::Stop);
}

// Ends the session and keeps the list for browsing.
void TSessionController::OfflineButtonClick()
{
    m_offlineMode = true;
    emit StateText(QStringLiteral("Offline"));
    emit CommandsChanged(TCommandEvent::OfflineStarts);
    std::exception_ptr failure;
    if (m_session->Connected()) {
        try {
            m_session->Disconnect(); // the disconnected event takes its offline path
        } catch (...) {
            failure = std::current_exception(); // a refused QUIT: the list is kept all the same
        }
    }
    emit PictureShown(TSessionPicture::Offline);
    emit ListRedrawn();
    if (failure)
        std::rethrow_exception(failure);
}

// --- Sweep, refresh, view, keep-alive

void TSessionController::Sweep(bool refresh)
{
    const qint64 maxWhole = qint64(std::max(m_settings.SweptMaxMB, 1)) << 20;
    if (m_settings.ConfirmDelete
        && m_services.dialogs->Message(SweepQuestion({}, maxWhole), QStringLiteral("Quarrow"),
                                       IUserDialogs::Icon::Question, IUserDialogs::Buttons::YesNo)
               != IUserDialogs::Answer::Yes)
        return;
    if (refresh)
        m_reconnecting = true;
    emit CommandsChanged(TCommandEvent::SweepStarts);
    m_busy = true;
    LearnFromSweep();
    TSweptBin bin(SweptFolder());
    const QString account = QString::fromUtf8(m_accounts.SessionAccountName());
    TSweepOperation sweep(*m_session, *m_messages, m_settings.KeepSwept ? &bin : nullptr, account, maxWhole);
    m_sweepDeleted.clear();
    auto keepDeleted = qScopeGuard([&] { m_sweepDeleted = sweep.DeletedNumbers(); });
    m_messages->First();
    m_progressMaximum = sweep.RowCount();
    SetProgress(0, true);
    // The bin's files become "swept" once the server's QUIT has taken the deletions.
    auto quit = [&] {
        m_session->Disconnect();
        bin.ConfirmSwept(sweep.DeletedFiles());
    };
    try {
        // A close, Disconnect or Offline asked for meanwhile stops the sweep after
        // the replies in flight; that command then ends the session.
        const bool done = sweep.Run([this] { return m_commands.StopAsked(); },
                                    [this](int rows) { SetProgress(rows, true); });
        m_busy = false;
        emit CommandsChanged(TCommandEvent::SweepEnds);
        SetProgress(0, false);
        if (!done) {
            m_reconnecting = false;
            if (!m_session->Connected())
                RecoverFailedConnect();
            return;
        }
        const QString notice = m_session->Notice();
        quit();
        if (!notice.isEmpty())
            Say(notice, IUserDialogs::Icon::Information);
    } catch (const ENotKept& notKept) {
        // Nothing unkept is deleted: the messages kept so far go with QUIT, the rest
        // stay on the server, and the user learns which is which.
        const int swept = sweep.Deleted();
        try {
            quit();
        } catch (const std::exception&) {
        }
        RecoverFailedConnect();
        Say(QStringLiteral("The message \"%1\" could not be kept in the swept-mail bin:\n%2\n\nThe sweep stopped "
                           "there: %3 message(s) were swept and are in the bin; %4 marked message(s) stay on the "
                           "server.")
                .arg(notKept.Subject, QString::fromUtf8(notKept.Message()))
                .arg(swept)
                .arg(sweep.RowCount() - swept),
            IUserDialogs::Icon::Stop);
        return;
    } catch (...) {
        // A refused DELE or QUIT, a lost connection, a time-out: no sound and no
        // reconnection; the window ends Disconnected and the failure is shown. Kept
        // messages whose deletion the server did not confirm are marked so in the bin.
        RecoverFailedConnect();
        // A refused DELE ended the session with a QUIT the server accepted: the
        // deletions it accepted before took effect.
        const bool committed = m_session->QuitAccepted();
        if (committed)
            bin.ConfirmSwept(sweep.DeletedFiles());
        const int unsure = int((committed ? 0 : sweep.DeletedFiles().size()) + sweep.UnconfirmedFiles().size());
        if (committed && sweep.Deleted() > 0) {
            m_pendingNote = QStringLiteral("\n\nThe sweep stopped there: the server deleted %1 of the %2 marked "
                                           "message(s)%3; the other %4 stay on the server.")
                                .arg(sweep.Deleted())
                                .arg(sweep.RowCount())
                                .arg(m_settings.KeepSwept ? QStringLiteral(" (they are in the swept-mail bin)")
                                                          : QString())
                                .arg(sweep.RowCount() - sweep.Deleted());
        } else if (unsure > 0) {
            m_pendingNote = QStringLiteral("\n\n%1 message(s) kept in the swept-mail bin may still be on the server.")
                                .arg(unsure);
        }
        throw;
    }
    PlaySound(true);
    if (!refresh)
        return;
    m_reconnecting = false;
    Reconnect(QStringLiteral("All account properties should be defined"));
}

QString TSessionController::SweepQuestion(const QString& perAccount, qint64 maxWhole) const
{
    // What the sweep does: the marked rows (not the selection) go, and where they can
    // be had back from.
    QString question = QStringLiteral("Delete the %1 marked message(s) from the server?").arg(CountMarked(*m_messages));
    if (!perAccount.isEmpty())
        question += QStringLiteral("\n\n") + perAccount;
    if (!m_settings.KeepSwept)
        return question + QStringLiteral("\n\nThe swept-mail bin is off: they cannot be recovered.");
    question += QStringLiteral("\n\nThey are kept in the swept-mail bin for %1 days.").arg(m_settings.SweptDays);
    // Messages the bin keeps only by their header cannot be recovered.
    if (const int larger = CountLargerThan(*m_messages, maxWhole); larger > 0)
        question += QStringLiteral(" %1 of them are larger than %2 MB: the bin keeps only their header, so they "
                                   "cannot be recovered.")
                        .arg(larger)
                        .arg(m_settings.SweptMaxMB);
    return question;
}

QString TSessionController::SweptFolder() const
{
    return QFileInfo(m_services.accountsPath).absolutePath() + QStringLiteral("/Swept");
}

void TSessionController::RefreshButtonClick()
{
    if (m_accounts.Table().IsEmpty()) {
        Say(QStringLiteral("Account is not selected"), IUserDialogs::Icon::Information);
        return;
    }
    m_reconnecting = true;
    try {
        if (!TRefreshOperation(*m_session).Run([this] { return m_commands.StopAsked(); })) {
            m_reconnecting = false; // the close or the command asked for ends the session
            return;
        }
    } catch (...) {
        m_reconnecting = false;
        // With the session still open the window stays Connected with its list;
        // otherwise (a refused QUIT closes it too) it ends Disconnected. Either way
        // the failure is shown.
        if (!m_session->Connected())
            RecoverFailedConnect();
        throw;
    }
    m_reconnecting = false;
    Reconnect(QStringLiteral("All connection parameters should be defined"));
}

void TSessionController::Reconnect(const QString& incompleteMessage)
{
    // Closing or Disconnect asked for while the session ended: no new session.
    if (m_commands.CloseAsked() || m_commands.TakeEnd()) {
        RecoverFailedConnect();
        return;
    }
    // The account box says what the new list is of: every account, or one.
    m_allMode = m_allChosen;
    emit AccountsShown(m_allMode);
    if (m_allMode) {
        m_lock.Release(); // the one account's session has ended: its session takes it anew
        if (!ConnectAll())
            RecoverFailedConnect();
        return;
    }
    if (m_accounts.Table().IsEmpty()) {
        Say(QStringLiteral("Account is not selected"), IUserDialogs::Icon::Information);
        RecoverFailedConnect();
        return;
    }
    if (!LoadAccount(incompleteMessage)) {
        RecoverFailedConnect();
        return;
    }
    ConnectSession();
}

QByteArray TSessionController::AttachFolder() const
{
    // No folder chosen: attachments go to one of their own in the downloads folder,
    // not into whatever folder the program was started from.
    QByteArray folder = m_session->AttachFilePath;
    if (folder.isEmpty()) {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                                  + QStringLiteral("/Quarrow attachments");
        QDir().mkpath(downloads);
        folder = QFile::encodeName(downloads);
    }
    return folder;
}

void TSessionController::ViewStoredMessage(const QString& path)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(file.errorString().toUtf8());
        const QByteArray bytes = file.readAll();
        TAttachmentFolder folder(AttachFolder());
        TPartDecoder decoder;
        m_storedMessage = TMailMessage{};
        ParseStoredMessage(bytes, m_storedMessage, decoder, folder);
    } catch (const std::exception& error) {
        Say(QStringLiteral("Error reading message\n\n") + ScreenText(QByteArray(error.what()).trimmed()),
            IUserDialogs::Icon::Stop);
        return;
    }
    emit ViewMessage(&m_storedMessage, false);
}

void TSessionController::ViewMsgButtonClick()
{
    if (m_messages->RecNo() <= 0)
        return;
    const int number = m_messages->FieldByName("MM_Number").AsInteger();
    const bool koi = m_messages->FieldByName("KOI").AsBoolean();
    const TMailMessage* message = nullptr;
    try {
        message = &TViewOperation(*m_session, AttachFolder()).Run(number);
    } catch (const std::exception& error) {
        // The viewer keeps its previous text; the reason helps the user mend it (a
        // refused RETR, an attachment folder that cannot be written).
        Say(QStringLiteral("Error reading message\n\n") + ScreenText(QByteArray(error.what()).trimmed()),
            IUserDialogs::Icon::Stop);
        emit ViewMessage(nullptr, koi);
        return;
    }
    emit ViewMessage(message, koi);
}

// While connected and idle, a NOOP every few minutes keeps a server's idle time-out
// (ten minutes or more by RFC 1939) from ending the session and losing the marks.
void TSessionController::KeepAliveTimerTimer()
{
    if (m_commands.Running() || m_busy || !Connected())
        return;
    RunServerCommand(TServerCommand::KeepAlive);
}

void TSessionController::KeepAliveChanged()
{
    if (Connected() && m_settings.KeepAlive > 0)
        m_keepAliveTimer->start(platform::TimerInterval(m_settings.KeepAlive, 1000));
    else
        m_keepAliveTimer->stop();
}

void TSessionController::SendKeepAlive()
{
    try {
        TKeepAliveOperation(*m_session).Run();
    } catch (...) {
        m_commands.KeepAliveEnded();
        RecoverFailedConnect(); // like any lost connection
        throw;
    }
}

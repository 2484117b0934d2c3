// All accounts: one session for every account included in All accounts, each on a
// thread of its own so that they talk to their servers side by side, and one list of
// their messages. A failing account is told in the status bar and the others go on.
#include "sweeper/sessioncontroller.h"

#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/sweptbin.h"
#include "platform/eventloop.h"
#include "sweeper/accountsession.h"
#include "sweeper/operations.h"
#include "sweeper/settings.h"

#include <QTimer>

#include <algorithm>

namespace {

// Thrown through an account's connect when its fill stopped for a close, Disconnect
// or Offline.
struct AccountStopped {};

QString FailureOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return ScreenText(QByteArray(error.what()).trimmed());
    } catch (...) {
        return QStringLiteral("stopped");
    }
}

} // namespace

bool TSessionController::Connected() const
{
    return m_allMode ? !ConnectedAccounts().isEmpty() : m_session->Connected();
}

void TSessionController::SetAllAccounts(bool on)
{
    // A list of every account connected stays so until it ends (and one account's
    // session likewise): the choice counts from the next Connect.
    m_allChosen = on;
}

QList<TAccountSession*> TSessionController::ConnectedAccounts() const
{
    QList<TAccountSession*> open;
    for (const auto& account : m_all)
        if (account->Open)
            open << account.get();
    return open;
}

TAccountSession* TSessionController::AccountOfRow(int row, int* serverNumber) const
{
    if (row < 0 || row >= m_messages->RecordCount())
        return nullptr;
    const QByteArray name = m_messages->ValueAt(row, m_messages->FieldNo("MM_Account"));
    *serverNumber = m_messages->IntegerAt(row, m_messages->FieldNo("MM_ServerNumber"));
    for (TAccountSession* account : ConnectedAccounts())
        if (account->Name() == name)
            return account;
    return nullptr;
}

// --- Connect

bool TSessionController::ConnectAll()
{
    m_all.clear();
    m_allFailures.clear();
    TMemTable& accounts = m_accounts.Table();
    const int notInAll = accounts.FieldNo("ACC_NotInAll");
    QList<TBookmark> included;
    for (int row = 0; row < accounts.RecordCount(); ++row)
        if (!accounts.BooleanAt(row, notInAll))
            included << accounts.BookmarkAt(row);
    if (included.isEmpty()) {
        Say(QStringLiteral("No account is included in All accounts (see each account's properties)"),
            IUserDialogs::Icon::Information);
        return false;
    }
    emit PictureShown(TSessionPicture::Disconnected);
    emit CommandsChanged(TCommandEvent::ConnectAccepted);
    m_offlineMode = false;
    m_hangUpDue = true;
    m_messages->EmptyTable();
    emit AccountsShown(true);
    emit StateTip({});
    emit StateText(QStringLiteral("Connecting..."));
    m_busy = true;
    emit CommandsChanged(TCommandEvent::FillStarts);
    m_progressMaximum = 0;
    SetProgress(0, true);
    PrepareLearnedFill();
    emit FillBegins();
    // Each account starts as soon as it is loaded: a sign-in asked for one account
    // does not hold up the others already under way.
    const TBookmark current = accounts.GetBookmark();
    for (const TBookmark& row : included) {
        accounts.GotoBookmark(row);
        auto made = std::make_unique<TAccountSession>(accounts.FieldByName("ACC_Name").AsString(), row,
                                                      m_services.accountsPath, m_accounts.CurrentProtocol(), this);
        TAccountSession& account = *made;
        m_all.push_back(std::move(made));
        if (m_leftOut.contains(account.Name())) {
            account.FailureText = QStringLiteral("left out: its question was cancelled (Connect asks again)");
            account.Ended = true;
            continue;
        }
        StartAccountSession(account);
        QString holder;
        if (!account.Lock().Take(account.Name(), &holder)) {
            account.FailureText = QStringLiteral("in use by %1").arg(holder);
            account.Ended = true;
            continue;
        }
        try {
            if (m_accounts.LoadIntoSession(account.Session()))
                account.FailureText = QStringLiteral("not all connection parameters are defined");
        } catch (const EAbortError&) {
            account.FailureText = QStringLiteral("the sign-in was declined");
            m_leftOut.insert(account.Name());
        } catch (const std::exception& error) {
            account.FailureText = ScreenText(QByteArray(error.what()).trimmed());
        }
        if (account.FailureText.isEmpty()) {
            ConnectAccountSession(account);
        } else {
            account.Ended = true;
            account.Lock().Release();
        }
    }
    if (accounts.BookmarkValid(current))
        accounts.GotoBookmark(current);
    // Each account's rows are listed as soon as its fill ends: a slow account holds
    // up only its own.
    // A stop asked for meanwhile gives up a connect or fill at once: nothing of it is
    // kept, and a server that drips its bytes must not hold the window.
    WaitAll(true, [this] { ShowEndedAccounts(); }, true);
    ShowEndedAccounts();
    emit FillEnds();
    for (const auto& account : m_all)
        if (!account->Open)
            m_allFailures.append({account->Name(), account->FailureText});
    const bool stopped = m_commands.StopAsked() || m_commands.CloseAsked();
    if (!stopped)
        ApplyRules();
    m_busy = false;
    SetProgress(0, false);
    if (stopped || ConnectedAccounts().isEmpty()) {
        // Nothing to show: the sessions that did connect end, and the window is
        // Disconnected with the reasons told (a stop asked for is no failure).
        EndAll(false);
        emit CommandsChanged(TCommandEvent::ConnectFailed);
        if (!stopped) {
            QStringList lines;
            for (const auto& [name, why] : std::as_const(m_allFailures))
                lines << QStringLiteral("%1: %2").arg(ScreenText(name), why);
            Say(QStringLiteral("No account could be connected.\n\n") + lines.join(QLatin1Char('\n')),
                IUserDialogs::Icon::Stop);
        }
        return true;
    }
    emit CommandsChanged(m_settings.Offline ? TCommandEvent::FillEndsOffline : TCommandEvent::FillEndsOnline);
    m_messages->First();
    PlaySound(false);
    if (m_settings.Offline) {
        emit PictureShown(TSessionPicture::None);
        EndAll(true);
        return true;
    }
    emit CommandsChanged(TCommandEvent::ConnectedOnline);
    ShowAllState();
    emit PictureShown(TSessionPicture::Connected);
    KeepAliveChanged();
    return true;
}

// The account's session handlers; they run on its thread and ask the window's
// thread for what only it has (the user, the accounts and their tokens).
void TSessionController::StartAccountSession(TAccountSession& account)
{
    TMailbox& session = account.Session();
    session.OnConnect = [&account] {
        account.LoggedIn = true;
        TMailbox& session = account.Session();
        if (!session.Connected())
            return; // STAT refused: the session has closed itself
        account.Fill().EmptyTable();
        account.Count = session.MessageCount();
        if (account.Count == 0)
            return;
        // The account's time-out bounds each message of the fill.
        const auto stop = [&account, &session] {
            session.Deadline = TimeOutDeadline(account.CommandDeadline, session.TimeOut);
            return account.Stopping();
        };
        const bool filled = TFillOperation(session, account.Fill()).Run(stop, [&account](int number, int) {
            account.Filled = number;
            emit account.Progress();
        });
        if (!filled)
            throw AccountStopped{};
    };
    session.OnAuthenticationFailed = [this, &account](bool& handled) {
        handled = AskFromAccount(account, [this, &account] { return AskAccountLogIn(account); });
    };
    session.OnCertificateRejected = [this, &account](bool& handled) {
        handled = AskFromAccount(account, [this, &account] { return AskAccountCertificate(account); });
    };
    connect(&account, &TAccountSession::Progress, this, [this] {
        int done = 0, all = 0;
        for (const auto& each : m_all) {
            done += each->Filled;
            all += each->Count;
        }
        m_progressMaximum = all;
        SetProgress(done, true);
    });
}

void TSessionController::ConnectAccountSession(TAccountSession& account)
{
    account.Session().SummaryBodyLines = m_learnedSettings.on ? m_learnedSettings.bodyLines : 0;
    account.Filled = 0;
    account.Count = 0;
    account.ClearStop();
    account.Typed = false;
    account.LoggedIn = false;
    account.Declined = false;
    // The account's time-out bounds the connect as a whole, even while a server drips.
    account.CommandDeadline = m_deadline;
    account.Session().Deadline = TimeOutDeadline(m_deadline, account.Session().TimeOut);
    account.Worker().Start([&account] {
        TMailbox& session = account.Session();
        try {
            session.Connect();
            if (!session.Connected())
                throw Exception("Connection failed");
        } catch (...) {
            // Whatever failed, the session ends here (QUIT where it can), so that no
            // half-open session stays behind.
            session.QuitAfterFailure();
            throw;
        }
    });
}

// Handles events until every account's job has returned. A close, Disconnect or
// Offline asked for meanwhile stops them after their replies in flight (a connect or
// handshake at once; with atOnce any exchange). A connect and fill is bounded by its
// account's time-out, every job by the command's deadline.
void TSessionController::WaitAll(bool fill, const std::function<void()>& each, bool atOnce)
{
    bool stopped = false;
    const auto running = [this] {
        return std::any_of(m_all.begin(), m_all.end(), [](const auto& account) { return account->Worker().Running(); });
    };
    while (running()) {
        platform::WaitForEvents();
        if (fill && !stopped && (m_commands.StopAsked() || m_commands.CloseAsked())) {
            stopped = true;
            for (const auto& account : m_all)
                account->Stop(atOnce);
        }
        if (each)
            each();
    }
}

void TSessionController::StartJob(TAccountSession& account, std::function<void()> job)
{
    account.CommandDeadline = m_deadline;
    account.Session().Deadline = m_deadline;
    account.Worker().Start(std::move(job));
}

void TSessionController::AccountFailed(TAccountSession& account, std::exception_ptr failure)
{
    if (account.FailureText.isEmpty())
        account.FailureText = failure ? FailureOf(failure) : QStringLiteral("failed");
    account.Open = false;
    account.Lock().Release();
}

// The accounts whose connect has ended since the last look: a failure is kept with
// its account; a filled list goes into the window's (unless a stop was asked for),
// numbered on from the rows already there, and is scored beside the window.
void TSessionController::ShowEndedAccounts()
{
    const bool stopped = m_commands.StopAsked() || m_commands.CloseAsked();
    for (const auto& account : m_all) {
        if (account->Worker().Running() || account->Ended)
            continue;
        account->Ended = true;
        // The server took a log-in typed after a refusal: it is the account's now.
        if (account->Typed && account->LoggedIn)
            KeepTypedLogIn(account->Account(), account->TypedUser, account->TypedPassword);
        if (account->Declined)
            m_leftOut.insert(account->Name());
        const auto ended = std::count_if(m_all.begin(), m_all.end(), [](const auto& each) { return each->Ended; });
        emit StateText(QStringLiteral("Connecting... %1 of %2 accounts done").arg(ended).arg(m_all.size()));
        if (const std::exception_ptr failure = account->Worker().TakeFailure()) {
            AccountFailed(*account, failure);
            continue;
        }
        if (!account->FailureText.isEmpty()) { // a question on the way was declined
            AccountFailed(*account, nullptr);
            continue;
        }
        account->Open = true;
        if (stopped)
            continue;
        Looked(account->Session());
        const QByteArray name = account->Name();
        int key = m_messages->RecordCount();
        messagetable::CopyRows(account->Fill(), *m_messages, [&](TMemTable& to) {
            auto number = to.FieldByName("MM_Number");
            to.FieldByName("MM_ServerNumber").SetAsInteger(number.AsInteger());
            number.SetAsInteger(++key);
            to.FieldByName("MM_Account").SetAsString(name);
        });
        ScoreRowsBeside();
        emit FillShows();
    }
}

void TSessionController::ShowAllState()
{
    QStringList failed, details;
    for (const auto& [name, why] : std::as_const(m_allFailures)) {
        failed << ScreenText(name);
        details << QStringLiteral("%1: %2").arg(ScreenText(name), why);
    }
    QString text = QStringLiteral("Connected: %1 of %2 accounts").arg(ConnectedAccounts().size()).arg(m_all.size());
    if (!failed.isEmpty())
        text += QStringLiteral(" (%1 failed)").arg(failed.join(QStringLiteral(", ")));
    emit StateText(text);
    emit StateTip(details.join(QLatin1Char('\n')));
    emit CountText(QStringLiteral("Total:%1").arg(m_messages->RecordCount()));
}

// --- Disconnect, Offline, Refresh

// Every session ends with QUIT; offline, the list stays for browsing.
void TSessionController::EndAll(bool offline)
{
    m_keepAliveTimer->stop();
    if (offline) {
        m_offlineMode = true;
        emit StateText(QStringLiteral("Offline"));
        emit CommandsChanged(TCommandEvent::OfflineStarts);
    }
    for (TAccountSession* account : ConnectedAccounts())
        StartJob(*account, [account] { account->Session().Disconnect(); });
    WaitAll(false);
    QStringList refused;
    for (const auto& account : m_all) {
        if (const std::exception_ptr failure = account->Worker().TakeFailure())
            refused << QStringLiteral("%1: %2").arg(ScreenText(account->Name()), FailureOf(failure));
        account->Open = false;
        account->Lock().Release();
    }
    ShowDisconnected(); // the offline path keeps the list
    if (offline) {
        emit PictureShown(TSessionPicture::Offline);
        emit ListRedrawn();
    }
    if (!refused.isEmpty())
        Say(QStringLiteral("Operation failed\n\n") + refused.join(QLatin1Char('\n')), IUserDialogs::Icon::Stop);
}

void TSessionController::RefreshAll()
{
    m_reconnecting = true;
    for (TAccountSession* account : ConnectedAccounts())
        StartJob(*account, [account] {
            if (!TRefreshOperation(account->Session()).Run([account] { return account->Stopping(); }))
                account->Session().Disconnect();
        });
    WaitAll(false);
    for (const auto& account : m_all)
        account->Worker().TakeFailure(); // a refused RSET or QUIT: the new sessions start afresh all the same
    m_reconnecting = false;
    m_all.clear();
    Reconnect(QStringLiteral("All connection parameters should be defined"));
}

// --- View, keep-alive

void TSessionController::ViewAll()
{
    if (m_messages->RecNo() <= 0)
        return;
    const int row = m_messages->RecNo() - 1;
    const bool koi = m_messages->BooleanAt(row, m_messages->FieldNo("KOI"));
    int number = 0;
    TAccountSession* account = AccountOfRow(row, &number);
    if (!account) {
        Say(QStringLiteral("The account of this message is not connected."), IUserDialogs::Icon::Information);
        emit ViewMessage(nullptr, koi);
        return;
    }
    const QByteArray folder = AttachFolder();
    StartJob(*account, [this, account, number, folder] {
        m_allViewed = TViewOperation(account->Session(), folder).Run(number);
    });
    WaitAll(false);
    if (const std::exception_ptr failure = account->Worker().TakeFailure()) {
        if (!account->Session().Connected())
            AccountFailed(*account, failure);
        Say(QStringLiteral("Error reading message\n\n") + FailureOf(failure), IUserDialogs::Icon::Stop);
        emit ViewMessage(nullptr, koi);
        return;
    }
    emit ViewMessage(&m_allViewed, koi);
}

void TSessionController::KeepAliveAll()
{
    for (TAccountSession* account : ConnectedAccounts())
        StartJob(*account, [account] {
            try {
                TKeepAliveOperation(account->Session()).Run();
            } catch (...) {
                account->Session().QuitAfterFailure();
                throw;
            }
        });
    WaitAll(false);
    for (const auto& account : m_all) {
        if (const std::exception_ptr failure = account->Worker().TakeFailure()) {
            AccountFailed(*account, failure);
            m_allFailures.append({account->Name(), QStringLiteral("the connection was lost: ") + account->FailureText});
        }
    }
    if (ConnectedAccounts().isEmpty()) {
        m_commands.KeepAliveEnded();
        RecoverFailedConnect();
        return;
    }
    ShowAllState();
}

// --- Sweep

void TSessionController::SweepAll(bool refresh)
{
    const qint64 maxWhole = qint64(std::max(m_settings.SweptMaxMB, 1)) << 20;
    const int accountField = m_messages->FieldNo("MM_Account");
    const int deletedField = m_messages->FieldNo("Deleted");
    // Each connected account's marked rows, by their numbers on its server.
    struct Part {
        TAccountSession* account = nullptr;
        std::unique_ptr<TMemTable> rows;
        QStringList deleted;  // kept in the bin, DELE accepted
        QStringList unsure;   // kept in the bin, DELE or QUIT not confirmed
        bool quit = false;    // the server took the deletions (QUIT accepted)
        int swept = 0;
        QString notice;       // the session's word on the sweep
    };
    std::vector<Part> parts;
    QStringList perAccount;
    for (TAccountSession* account : ConnectedAccounts()) {
        Part part;
        part.account = account;
        part.rows = std::make_unique<TMemTable>();
        messagetable::DefineMemoryData(*part.rows);
        messagetable::CopyRows(
            *m_messages, *part.rows,
            [](TMemTable& to) {
                to.FieldByName("MM_Number").SetAsInteger(to.FieldByName("MM_ServerNumber").AsInteger());
            },
            [&](int row) {
                return m_messages->BooleanAt(row, deletedField)
                       && m_messages->ValueAt(row, accountField) == account->Name();
            });
        if (!part.rows->IsEmpty())
            perAccount << QStringLiteral("%1: %2").arg(ScreenText(account->Name())).arg(part.rows->RecordCount());
        parts.push_back(std::move(part));
    }
    // Marked rows of an account whose session was lost stay on its server: said first.
    int unreachable = CountMarked(*m_messages);
    for (const Part& part : parts)
        unreachable -= part.rows->RecordCount();
    if (unreachable > 0)
        perAccount << QStringLiteral("%1 marked message(s) of accounts no longer connected stay on their servers.")
                          .arg(unreachable);
    if (m_settings.ConfirmDelete
        && m_services.dialogs->Message(SweepQuestion(perAccount.join(QLatin1Char('\n')), maxWhole),
                                       QStringLiteral("Quarrow"), IUserDialogs::Icon::Question,
                                       IUserDialogs::Buttons::YesNo)
               != IUserDialogs::Answer::Yes)
        return;
    m_reconnecting = refresh;
    emit CommandsChanged(TCommandEvent::SweepStarts);
    m_busy = true;
    LearnFromSweep();
    m_messages->First();
    const QString folder = SweptFolder();
    const bool keep = m_settings.KeepSwept;
    // Side by side: each account deletes through its own session, the bin first, and
    // ends with QUIT; the bin's index is confirmed here once all have ended.
    for (Part& part : parts) {
        TAccountSession& account = *part.account;
        account.Filled = 0;
        account.Count = part.rows->RecordCount();
        account.ClearStop();
        StartJob(account, [&part, &account, folder, keep, maxWhole] {
            TSweptBin bin(folder);
            TSweepOperation sweep(account.Session(), *part.rows, keep ? &bin : nullptr,
                                  QString::fromUtf8(account.Name()), maxWhole);
            try {
                sweep.Run([&account] { return account.Stopping(); },
                          [&account](int rows) {
                              account.Filled = rows;
                              emit account.Progress();
                          });
                part.swept = sweep.Deleted();
                part.deleted = sweep.DeletedFiles();
                part.notice = account.Session().Notice();
                account.Session().Disconnect(); // what was deleted so far goes, also when stopped
                part.quit = true;
            } catch (const ENotKept&) {
                part.swept = sweep.Deleted();
                part.deleted = sweep.DeletedFiles();
                try {
                    account.Session().Disconnect();
                    part.quit = true;
                } catch (const std::exception&) {
                    account.Session().QuitAfterFailure();
                }
                throw;
            } catch (...) {
                part.unsure = sweep.DeletedFiles() + sweep.UnconfirmedFiles();
                account.Session().QuitAfterFailure();
                throw;
            }
        });
    }
    WaitAll(true);
    TSweptBin bin(folder);
    QStringList problems;
    for (Part& part : parts) {
        TAccountSession& account = *part.account;
        if (part.quit)
            bin.ConfirmSwept(part.deleted);
        if (const std::exception_ptr failure = account.Worker().TakeFailure()) {
            QString problem = QStringLiteral("%1: %2").arg(ScreenText(account.Name()), FailureOf(failure));
            try {
                std::rethrow_exception(failure);
            } catch (const ENotKept& notKept) {
                problem = QStringLiteral("%1: the message \"%2\" could not be kept in the swept-mail bin (%3). The "
                                         "sweep of this account stopped there: %4 message(s) were swept; %5 marked "
                                         "message(s) stay on the server.")
                              .arg(ScreenText(account.Name()), notKept.Subject, QString::fromUtf8(notKept.Message()))
                              .arg(part.swept)
                              .arg(part.rows->RecordCount() - part.swept);
            } catch (...) {
                if (!part.unsure.isEmpty())
                    problem += QStringLiteral(" (%1 message(s) kept in the swept-mail bin may still be on the server)")
                                   .arg(part.unsure.size());
            }
            problems << problem;
        }
        account.Open = false;
        account.Lock().Release();
    }
    m_busy = false;
    emit CommandsChanged(TCommandEvent::SweepEnds);
    SetProgress(0, false);
    const bool stopped = m_commands.StopAsked() || m_commands.CloseAsked();
    m_reconnecting = false;
    if (!problems.isEmpty()) {
        RecoverFailedConnect();
        Say(QStringLiteral("The sweep failed for %1 account(s); the others were swept.\n\n").arg(problems.size())
                + problems.join(QLatin1Char('\n')),
            IUserDialogs::Icon::Stop);
        return;
    }
    if (stopped) {
        RecoverFailedConnect(); // the command that stopped the sweep finds every session ended
        return;
    }
    PlaySound(true);
    QStringList notices;
    for (const Part& part : parts) {
        if (!part.notice.isEmpty())
            notices << QStringLiteral("%1: %2").arg(ScreenText(part.account->Name()), part.notice);
    }
    if (!notices.isEmpty())
        Say(notices.join(QLatin1Char('\n')), IUserDialogs::Icon::Information);
    if (!refresh) {
        ShowDisconnected();
        return;
    }
    m_all.clear();
    Reconnect(QStringLiteral("All account properties should be defined"));
}

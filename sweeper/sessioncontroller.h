#pragma once

#include "accounts/accountlock.h"
#include "accounts/learnedsettings.h"
#include "judge/learnedjudge.h"
#include "judge/spamfilter.h"

#include <future>

#include "data/memtable.h"
#include "judge/senderrules.h"
#include "platform/secretstore.h"
#include "sweeper/commandqueue.h"
#include "sweeper/commandstates.h"
#include "sweeper/maindialogs.h"
#include "sweeper/questionqueue.h"
#include "sweeper/sessionaccounts.h"
#include "transport/mailbox.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>

class IDialUpService;
class ISoundPlayer;
class TAccountSession;
class QTimer;
class TRegistry;
struct TSettings;

// The picture of the session's state beside the status bar's state panel.
enum class TSessionPicture { None, Disconnected, Checking, Connected, Offline };

// The commands that talk to the server; they run one at a time (RunServerCommand).
enum class TServerCommand {
    None,
    Connect,
    Disconnect,
    Offline,
    SweepAndDisconnect,
    SweepAndRefresh,
    Refresh,
    View,
    KeepAlive,
};

// The sweeper's session, without widgets: the accounts and the account in use, the
// POP3 session and the message list it fills, the flags, the one queue of server
// commands and the recovery that every failure passes through. It tells its views
// what to show by signals and asks the user only through IMainDialogs.
class TSessionController : public QObject {
    Q_OBJECT
public:
    struct Services {
        IMainDialogs* dialogs = nullptr;
        ISoundPlayer* sound = nullptr;
        IDialUpService* dialUp = nullptr;
        TRegistry* registry = nullptr;
        QString accountsPath;
        QDBusConnection bus = QDBusConnection::sessionBus(); // for the account broadcast
        ISecretStore* secrets = nullptr; // the keyring; none: passwords stay in the file
        std::function<bool(const QUrl&)> openBrowser; // an OAuth provider's sign-in page
        QString rulesFolder; // friends.txt and blocklist.txt; empty: the configuration folder
    };

    // settings: the window's record, read at each command (and Offline browsing
    // changed by the user in between).
    TSessionController(const Services& services, TSettings& settings, QObject* parent = nullptr);
    ~TSessionController() override;

    TMailbox* Session() const { return m_session; }
    // Makes the session one of protocol (a new one when it speaks another and is not
    // connected); its handlers and the attachment folder carry over.
    void UseProtocol(TMailProtocol protocol);
    TMemTable* Messages() const { return m_messages; }
    TSessionAccounts& Accounts() { return m_accounts; }
    // The friends and the blocklist, applied after every fill.
    TSenderRules& Rules() { return m_rules; }
    // After a fill: marks what the friends, the blocklist and the filters applied after
    // each fill mark (never a friend's message), and remembers why.
    void ApplyRules();
    // The user marked or unmarked the message: the blocklist leaves it as it is until
    // the next fill, and the rules' reason for it is gone.
    void UserMarked(int number);
    // The messages the user marked or unmarked since the fill.
    const QSet<int>& UserMarks() const { return m_userMarked; }
    // The friends or the blocklist changed: the rows on screen are judged again by
    // them. A mark the rules made that no longer holds goes, a sender now blocked is
    // marked; the user's own marks and the current row stay.
    void RulesChanged();
    QHash<int, QString>& Reasons() { return m_reasons; }
    // Why the rules or the learned filter marked the row ("blocklist: @spam.example"),
    // or, for a row the filter is unsure of, "unsure: 82 % (...)"; empty otherwise.
    QString MarkReason(int row) const;
    // The learned filter is unsure of the row: never marked by it, shown apart.
    bool Unsure(int row) const;
    // The messages (MM_Number) whose DELE the server accepted in the last sweep of one
    // account: gone from the server once the session's QUIT was accepted too
    // (Session()->QuitAccepted()).
    const QSet<int>& SweepDeleted() const { return m_sweepDeleted; }
    // The swept-mail bin: "Swept" beside the accounts file.
    QString SweptFolder() const;
    // Shows a message kept in a file (the swept-mail bin) in the viewer, its
    // attachments saved as View saves them.
    void ViewStoredMessage(const QString& path);
    QTimer* KeepAliveTimer() const { return m_keepAliveTimer; }

    // The learned filter: its settings (the preferences change them and write them
    // out), its database (opened at first use, a damaged one said once), the rows'
    // scores ("97" for the Spam column; empty when not scored).
    TLearnedSettings& LearnedSettings() { return m_learnedSettings; }
    // The settings changed: written out, and the rows judged again by them (the
    // filter switched off takes back its marks and scores).
    void LearnedSettingsChanged();
    TSpamFilter& LearnedFilter();
    QString SpamText(int row) const;
    // Message > This is spam / This is not spam: the rows are learned so at once (an
    // earlier lesson of the other kind undone) and marked or unmarked as the user's own.
    void TeachRows(const QList<TBookmark>& rows, bool spam);
    // The user unmarked these rows by hand: each is learned as not spam at once, so
    // that the filter never marks it again, and the rows are judged again.
    void KeptRows(const QList<TBookmark>& rows);
    // Forgets everything learned; the marks the filter made go with it.
    void ForgetLearned();
    // The filter learned (a lesson, a mail folder): the rows are scored and judged
    // again, marks and Why included.
    void LearnedChanged();

    bool Busy() const { return m_busy; }
    bool Reconnecting() const { return m_reconnecting; }
    bool OfflineMode() const { return m_offlineMode; }
    // A session is open (with All accounts: any of them).
    bool Connected() const;

    // All accounts: Connect opens a session for every account included in All
    // accounts at once and fills one list, each row with its account (MM_Account) and
    // its number on that account's server (MM_ServerNumber; MM_Number numbers the
    // rows of the whole list). Sweep, View, Refresh, keep-alive, Disconnect and
    // Offline act through each row's own account. The account box's choice counts from
    // the next Connect, Refresh or Sweep & Refresh.
    bool AllAccounts() const { return m_allMode; }
    void SetAllAccounts(bool on);
    // The accounts of the last All accounts connect that did not connect, with why.
    const QList<QPair<QByteArray, QString>>& FailedAccounts() const { return m_allFailures; }
    // All accounts: the accounts whose question the user cancelled (a password, a
    // certificate, a sign-in), left out until the next Connect.
    const QSet<QByteArray>& LeftOutAccounts() const { return m_leftOut; }
    // A list read from a file is browsed offline.
    void SetOfflineMode(bool on) { m_offlineMode = on; }

    // Runs a server command now, or after the one running (see TCommandQueue).
    void RunServerCommand(TServerCommand command);
    // The same within deadline: every wait of the command (and of what it runs
    // after it) gives up once the deadline has passed, its session dropped, so the
    // command ends then at the latest. False when the deadline ran out.
    bool RunServerCommand(TServerCommand command, QDeadlineTimer deadline);
    bool CommandRunning() const { return m_commands.Running(); }
    bool StopAsked() const { return m_commands.StopAsked(); }
    // Long local work of the window (a filter, a list being read) holds the queue.
    void BeginHeldWork() { m_commands.BeginHeld(); }
    void EndHeldWork() { m_commands.EndHeld(); }

    // The window is asked to close. True when it may close now; otherwise the
    // running command stops after its reply in flight (a connect or handshake is
    // given up at once) and CloseNow follows.
    bool AskClose();
    // The close: the session ends with QUIT.
    void EndSession();

    // The keep-alive timer's tick: a NOOP while connected and idle.
    void KeepAliveTimerTimer();
    // The keep-alive interval changed in the preferences.
    void KeepAliveChanged();

signals:
    void StateText(const QString& text); // the status bar's state panel
    void CountText(const QString& text); // the count panel ("Total:N", or empty)
    void PictureShown(TSessionPicture picture);
    void Progress(int value, int maximum, bool shown); // the gauge
    void CommandsChanged(TCommandEvent event);         // a row of the command-state table
    void FillBegins();                                 // the list takes rows in batches
    void FillShows();                                  // show the rows so far
    void FillEnds();
    void ListRedrawn(); // the marks' look changed (offline)
    void StateTip(const QString& tip); // the state panel's details (the accounts that failed)
    void AccountsShown(bool shown);    // the list shows rows of several accounts
    // View: the message retrieved (nullptr when it could not be; the reason has been
    // told), shown in code page koi.
    void ViewMessage(const TMailMessage* message, bool koi);
    void CloseNow(); // a close asked for while a command ran

private:
    void Run(TServerCommand command);
    void ConnectButtonClick();
    void ConnectSession();
    void DisconnectButtonClick();
    void OfflineButtonClick();
    void Sweep(bool refresh);
    void RefreshButtonClick();
    void Reconnect(const QString& incompleteMessage);
    void ViewMsgButtonClick();
    void SendKeepAlive();
    void RecoverFailedConnect();
    void ShowDisconnected();
    void HangUpOnce();
    // The account's list is on screen: what Tidewatch announced of it is new no more.
    void Looked(const TMailbox& session);
    void WireSession();

    // The session's events.
    void MailCheckerConnect();
    void MailCheckerDisconnect();
    void MailCheckerConnectionFailed();
    void MailCheckerFailure();
    void MailCheckerAuthenticationFailed(bool& handled);
    void MailCheckerCertificateRejected(bool& handled);

    // All accounts (allaccounts.cpp).
    bool ConnectAll(); // false when no account is included (said)
    void EndAll(bool offline);
    void SweepAll(bool refresh);
    void RefreshAll();
    void ViewAll();
    void KeepAliveAll();
    void StartAccountSession(TAccountSession& account);
    void ConnectAccountSession(TAccountSession& account);
    // A job on the account's thread, within the command's deadline.
    void StartJob(TAccountSession& account, std::function<void()> job);
    // On the account's thread: a question, asked on the window's thread when no other
    // is open (accountquestions.cpp).
    bool AskFromAccount(TAccountSession& account, const std::function<bool()>& question);
    bool AskAccountLogIn(TAccountSession& account);
    bool AskAccountCertificate(TAccountSession& account);
    // fill: a close, Disconnect or Offline asked for meanwhile stops the jobs (a
    // connect and fill at once with atOnce, else after the reply in flight).
    void WaitAll(bool fill, const std::function<void()>& each = {}, bool atOnce = false);
    void AccountFailed(TAccountSession& account, std::exception_ptr failure);
    void ShowEndedAccounts();
    void ShowAllState();
    TAccountSession* AccountOfRow(int row, int* serverNumber) const;
    QList<TAccountSession*> ConnectedAccounts() const;
    // The sweep's question: how many marked rows go, per account where there are
    // several, and what the bin keeps of them.
    QString SweepQuestion(const QString& perAccount, qint64 maxWhole) const;
    // Before a fill: the learned filter takes in what was taught since.
    void PrepareLearnedFill();

    void Say(const QString& text, IUserDialogs::Icon icon);
    // A user name and password typed after a refused log-in that the server then took:
    // kept as the account's (a failure to save is said).
    void KeepTypedLogIn(TBookmark account, const QByteArray& user, const QByteArray& password);
    // The connect sound after a fill, or the sweep sound after a sweep, as set.
    void PlaySound(bool sweep);
    // The current account into the session; false (said why) when it cannot be used.
    bool LoadAccount(const QString& incompleteMessage);
    void ShowError(const std::exception& error);
    void SetProgress(int value, bool shown);
    // The learned filter during and after a fill, and at a sweep.
    void ScoreNewRows();
    void ScoreRowsBeside();
    void EnsureLearned();
    void WriteScores();
    void WaitSweepLessons();
    void MarkLearned();
    // The rows judged by the filter's verdicts: a row that reaches the spam cut is
    // marked with its Why, a mark of the filter that no longer holds goes, unsure rows
    // are named; the user's own marks and the rules' stay.
    void JudgeLearned();
    // The rows' scores out of the Spam column.
    void ClearScores();
    void LearnFromSweep();
    bool LearnLessons(const QList<TSpamFilter::Lesson>& lessons);

    Services m_services;
    TNoSecretStore m_noSecrets;
    QByteArray AttachFolder() const;
    TMailMessage m_storedMessage; // the message of ViewStoredMessage, shown by the viewer
    QString m_pendingNote; // said after the next failure shown (kept messages not confirmed)
    TSettings& m_settings;
    // One session object, replaced only between sessions when the next account speaks
    // another protocol.
    TMailbox* m_session;
    TMemTable* m_messages;
    TSessionAccounts m_accounts;
    TAccountLock m_lock; // the account connected (or connecting) is ours alone
    QTimer* m_keepAliveTimer; // NOOP while connected and idle
    TSenderRules m_rules;
    QHash<int, QString> m_reasons; // message number -> why a rule or the learned filter marked it
    QHash<int, QString> m_unsure;  // message number -> "unsure: 82 % (...)"
    QHash<int, QString> m_rowServers; // message number -> its account's server, for the filter
    QSet<int> m_userMarked;        // message numbers the user marked or unmarked
    QSet<int> m_sweepDeleted;      // the last sweep's accepted DELEs
    TLearnedSettings m_learnedSettings;
    std::unique_ptr<TSpamFilter> m_learned;
    std::unique_ptr<TLearnedJudge> m_judge;
    QHash<int, int> m_writtenScores; // message number -> the score in its row
    std::future<QString> m_sweepLessons; // the last sweep's lessons being learned (a failure's text)
    TCommandQueue<TServerCommand> m_commands;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever}; // of the command running
    TQuestionQueue m_questions;
    QSet<QByteArray> m_leftOut; // All accounts: a question cancelled, until the next Connect
    // The log-in typed after a refusal in the one account's session, kept once taken.
    bool m_typed = false;
    QByteArray m_typedUser, m_typedPassword;
    std::vector<std::unique_ptr<TAccountSession>> m_all; // All accounts: one session each
    QList<QPair<QByteArray, QString>> m_allFailures;
    TMailMessage m_allViewed; // View's message with All accounts
    bool m_allMode = false;   // the list in force is of every account
    bool m_allChosen = false; // the selector's "All accounts": the next Connect's
    bool m_busy = false;
    bool m_reconnecting = false;
    bool m_offlineMode = false;
    bool m_hangUpDue = false; // the session's end has not hung up the line yet
    int m_failureEvents = 0;
    int m_progressMaximum = 0;
};

#pragma once

#include "accounts/oauth.h"
#include "checker/checkersettings.h"
#include "data/seenmessages.h"
#include "judge/senderrules.h"
#include "judge/spamfilter.h"
#include "platform/secretstore.h"
#include "sessions/sessionthread.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>

class IDialUpService;
class TMemTable;
class TMailbox;
class QTimer;
class TRegistry;
struct TSavedFilter;

// One published account's check, without widgets: at each Check the session logs in,
// fills the list with the header and size of every waiting message and logs out; then
// it works out what is new since the last check (remembered per account in the seen
// file) and what the sweeper's friends, blocklist, filters applied after each fill and
// learned filter would sweep. The session works on a thread of its own (Session()
// lives there: read it only while no check runs); Check returns at once and Ended
// follows. It never deletes or retrieves a message. The windows show what it found
// (Checked) and its state (StateChanged).
class TMailCheck : public QObject {
    Q_OBJECT
public:
    struct Services {
        IDialUpService* dialUp = nullptr;
        TRegistry* registry = nullptr;
        // The keyring with the account's password or refresh token; none: only a
        // published (scrambled) password is used.
        ISecretStore* secrets = nullptr;
        QString seenPath;    // the seen messages' file; empty: beside the accounts file
        // The seen messages of every account, one record for all checks (each writes
        // the whole file); none: the check keeps its own.
        TSeenMessages* seen = nullptr;
        QString rulesFolder; // friends.txt and blocklist.txt; empty: the sweeper's folder
    };

    // The seen messages' file: given, or beside the accounts file.
    static QString SeenPath(const QString& given);
    // settings: the checker's record (its BreakRC), read at each check.
    TMailCheck(const Services& services, const TCheckerSettings& settings, const TWatchedAccount& account,
               QObject* parent = nullptr);
    ~TMailCheck() override;

    TMailbox* Session() const { return m_session; }
    TMemTable* List() const { return m_list; }
    bool InProgress() const { return m_inProgress; }
    // Starts a check, unless one runs or no account is published.
    void Check();
    // Gives a check under way up at once (the program ends), and a wait for news.
    void Cancel();
    // A session waits for news on the server between checks (not a check in progress).
    bool WaitingForNews() const { return m_waitJob; }
    // How long a wait for news lasts before it is renewed (IMAP servers end an IDLE
    // after 30 minutes), and the longest pause before a failed wait is tried again.
    static constexpr int kWaitRenewMs = 25 * 60 * 1000;
    static constexpr int kLongestWaitPauseMs = 5 * 60 * 1000;
    const TWatchedAccount& Account() const { return m_account; }
    // The published account changed (its protocol stays: the session is of the
    // protocol the check was made with): nothing of the old tokens stays.
    void SetAccount(const TWatchedAccount& account);
    // The user's choices for the account (Properties).
    void SetOptions(bool sound, bool notify)
    {
        m_account.Sound = sound;
        m_account.Notify = notify;
    }

    // What the last check found: how many wait (-1: no check ran yet), whether it
    // failed, whether only a sign-in in the sweeper can help.
    int Waiting() const { return m_waiting; }
    bool LastFailed() const { return m_failed; }
    // Why the last check failed: the error's words on one plain line.
    const QString& FailureText() const { return m_failureText; }
    bool SignInNeeded() const { return m_signInNeeded; }
    // The new messages: announced by this check or an earlier one, and not looked at
    // since (by message number).
    const QSet<int>& NewNumbers() const { return m_newNumbers; }
    // The messages first seen by the last check (announced by it), and why the rules
    // would sweep each message that they would.
    const QSet<int>& FreshNumbers() const { return m_freshNumbers; }
    const QHash<int, QString>& SweepReasons() const { return m_sweepReasons; }
    // How many of the messages first seen by the last check the rules would sweep.
    int NewForSweep() const;
    // The messages the learned filter is unsure of (never for the sweep), and why; how
    // many of them the last check saw first.
    const QHash<int, QString>& UnsureReasons() const { return m_unsureReasons; }
    int NewUnsure() const;
    // The messages first seen by the last check as "sender: subject", a friend's first.
    const QStringList& NewLines() const { return m_newLines; }
    // The user has looked at the account's mail (the list window): recorded, so that
    // no later check calls it new; what is shown keeps its marks until ShowLooked.
    void Looked();
    // The new marks of the messages the user has looked at go.
    void ShowLooked();

signals:
    void Checked();          // a list was filled and judged
    void StateChanged(); // a check failed, or a sign-in is needed
    // A check ended (filled, failed or given up): a check may start again.
    void Ended();

private:
    // The secret the check logs in with: the published password, the keyring's, or an
    // OAuth access token (renew: the server refused the last one). Raises
    // ESignInNeeded when only a sign-in in the sweeper can help.
    QByteArray Secret(bool renew);
    void SessionConnected(); // on the session's thread
    void SessionFailed();    // on the session's thread
    void CheckEnded();
    void HangUpOnce();
    void Judge();
    void JudgeLearned();
    QList<TSavedFilter> PublishedFilters() const;

    Services m_services;
    const TCheckerSettings& m_settings;
    TWatchedAccount m_account;
    quint16 m_scrambleKey;
    std::unique_ptr<TSessionThread> m_worker; // ended first: its checks use the rest
    TMailbox* m_session; // on the session's thread
    TMemTable* m_fill;       // the list the session fills, on the session's thread
    TMemTable* m_list;       // what the last check found, here
    TNoSecretStore m_noSecrets;
    TOAuthClient m_oauth;
    QByteArray m_refreshToken; // a refresh token the provider rotated, where no keyring took it
    std::unique_ptr<TSeenMessages> m_ownSeen;
    TSeenMessages& m_seen;
    TSenderRules m_rules;
    std::unique_ptr<TSpamFilter> m_learned; // the sweeper's learned filter, read only
    bool m_inProgress = false;
    bool m_starting = false; // Check is fetching the secret
    // Written by the session's thread while the check runs, read here once it ended.
    bool m_connected = false;
    bool m_sessionFailed = false;
    QByteArray m_sessionFailure; // the failure's message
    int m_count = 0;
    QHash<int, QByteArray> m_uidls;
    bool m_hangUpDue = false;
    bool m_signInNeeded = false;
    bool m_failed = false;
    QString m_failureText;
    int m_waiting = -1;
    QSet<int> m_newNumbers;
    QSet<int> m_freshNumbers;
    QHash<int, QByteArray> m_idOf; // the id of each message of the last list
    QHash<int, QString> m_sweepReasons;
    QHash<int, QString> m_unsureReasons;
    QStringList m_newLines;

    // Between checks, where the server can say at once when mail arrives (IMAP's
    // IDLE), a session waits for it and a check follows its news at once.
    void StartWaiting();
    void WaitInSession(); // on the session's thread, from SessionConnected
    void WaitEnded();
    bool m_waitJob = false;        // the job under way waits for news
    std::atomic<bool> m_stopWaiting{false}; // Cancel: no more waits until the next Check
    bool m_canWait = false;        // the last check's server can wait (session's thread)
    bool m_news = false;           // the wait ended with news (session's thread)
    bool m_waitFailed = false;     // the wait's session failed (session's thread)
    std::atomic<bool> m_checkAfterWait{false}; // a check was asked for while a wait ran
    int m_waitPauseMs = 0;         // before the next wait after a failed one
    QTimer* m_waitRetry = nullptr;
};

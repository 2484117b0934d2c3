#pragma once

#include "accounts/accountlock.h"
#include "data/memtable.h"

#include <QDeadlineTimer>
#include <QObject>

#include "sessions/sessionthread.h"

#include <atomic>
#include <memory>


// The nearer of outer and timeOutMs from now (0: no time-out, outer alone): how long a
// connect, or one message of a fill, may take at most.
QDeadlineTimer TimeOutDeadline(QDeadlineTimer outer, int timeOutMs);

// One account's session when every account is connected at once: its session
// (TSessionThread) and the list it fills work on a thread of their own, so that the
// accounts talk to their servers side by side and a slow one holds up neither the
// window nor the others. Also the account's lock and what its connect achieved.
class TAccountSession : public QObject {
    Q_OBJECT
public:
    TAccountSession(QByteArray name, TBookmark account, const QString& accountsPath,
                    TMailProtocol protocol = TMailProtocol::Pop3, QObject* parent = nullptr);
    ~TAccountSession() override;

    const QByteArray& Name() const { return m_name; }
    TBookmark Account() const { return m_account; }
    TAccountLock& Lock() { return m_lock; }
    TSessionThread& Worker() const { return *m_worker; }
    TMailbox& Session() const { return m_worker->Session(); }
    // On the session's thread: read from the window's thread only while idle.
    TMemTable& Fill() const { return *m_fill; }

    // Gives up a look-up, connect or handshake at once, and stops a fill or a sweep
    // after the reply in flight (Stopping() is asked between messages); atOnce: gives
    // up any exchange under way too (its connection dropped).
    void Stop(bool atOnce = false);
    bool Stopping() const { return m_stop; }
    void ClearStop() { m_stop = false; }

    // The connect's end has been taken in; connected and filled (until the session
    // ends); why it failed (empty: it did not).
    bool Ended = false;
    bool Open = false;
    QString FailureText;
    // The user cancelled a question of this account (its password, a certificate, a
    // sign-in): it is left out until the next Connect.
    bool Declined = false;
    // A user name and password typed after a refused log-in; kept as the account's
    // once the server has taken them (LoggedIn, written by the session's thread).
    bool Typed = false;
    QByteArray TypedUser, TypedPassword;
    std::atomic<bool> LoggedIn{false};
    // The deadline of the command whose job runs (set while idle, read by the job).
    QDeadlineTimer CommandDeadline{QDeadlineTimer::Forever};
    // Messages filled so far and all messages, written by the session's thread.
    std::atomic<int> Filled{0};
    std::atomic<int> Count{0};

signals:
    void Progress(); // the fill or sweep moved on (at most ten times a second)

private:
    QByteArray m_name;
    TBookmark m_account;
    TAccountLock m_lock;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<TSessionThread> m_worker; // ended first: its jobs use the rest
    TMemTable* m_fill;                        // on the session's thread
};

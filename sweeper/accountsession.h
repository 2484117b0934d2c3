#pragma once

#include "accounts/accountlock.h"
#include "data/memtable.h"

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>

class QThread;
class TPop3Session;

// One account's session when every account is connected at once: the session and the
// list it fills work on a thread of their own, so that the accounts talk to their
// servers side by side and a slow one holds up neither the window nor the others.
// The window's thread gives the session its settings while it is idle, then starts a
// job (a connect and fill, a sweep, a NOOP, a log-out) on its thread; Done follows.
// What the session needs from the user or the window during a job (a question, a new
// access token) is asked with OnWindow, which blocks the session's thread until the
// window's thread has answered.
class TAccountSession : public QObject {
    Q_OBJECT
public:
    TAccountSession(QByteArray name, TBookmark account, const QString& accountsPath, QObject* parent = nullptr);
    ~TAccountSession() override;

    const QByteArray& Name() const { return m_name; }
    TBookmark Account() const { return m_account; }
    TAccountLock& Lock() { return m_lock; }
    // Lives on the session's thread: touched from the window's thread only while idle.
    TPop3Session& Session() const { return *m_session; }
    TMemTable& Fill() const { return *m_fill; }

    // Starts job on the session's thread; an exception it throws is kept (TakeFailure).
    void Start(std::function<void()> job);
    bool Running() const { return m_running; }
    // The last job's exception, taken once.
    std::exception_ptr TakeFailure() { return std::exchange(m_failure, nullptr); }
    // Gives up a look-up, connect or handshake at once, and stops a fill or a sweep
    // after the reply in flight (Stopping() is asked between messages).
    void Stop();
    bool Stopping() const { return m_stop; }
    void ClearStop() { m_stop = false; }
    // From the session's thread: runs call on the window's thread and waits for it.
    void OnWindow(const std::function<void()>& call);

    // The connect's end has been taken in; connected and filled (until the session
    // ends); why it failed (empty: it did not).
    bool Ended = false;
    bool Open = false;
    QString FailureText;
    // Messages filled so far and all messages, written by the session's thread.
    std::atomic<int> Filled{0};
    std::atomic<int> Count{0};

signals:
    void Done();      // a job returned (on the window's thread)
    void Progress();  // the fill or sweep moved on (at most ten times a second)

private:
    QByteArray m_name;
    TBookmark m_account;
    TAccountLock m_lock;
    QThread* m_thread;
    TPop3Session* m_session; // on m_thread
    TMemTable* m_fill;       // on m_thread
    std::exception_ptr m_failure;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
};

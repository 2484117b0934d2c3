#pragma once

#include "transport/mailbox.h"

#include <QObject>

#include <exception>
#include <functional>

class QThread;

// A mail session (POP3 or IMAP) on a thread of its own, so that a slow server holds up neither the
// windows nor other sessions: the owner gives the session its settings while it is
// idle, then starts a job (a connect and fill, a sweep, a NOOP, a log-out) on the
// session's thread; Done follows on the owner's thread. What a job needs from the
// owner's thread (a question, a new access token) is asked with OnWindow, which
// blocks the session's thread until it has been answered. Ending it (deleting it)
// waits for the job under way: delete it before whatever its jobs use.
class TSessionThread : public QObject {
    Q_OBJECT
public:
    explicit TSessionThread(TMailProtocol protocol = TMailProtocol::Pop3, QObject* parent = nullptr);
    ~TSessionThread() override;

    // Lives on the session's thread: touched from the owner's thread only while idle.
    TMailbox& Session() const { return *m_session; }
    // Moves object (a list the session fills) to the session's thread; it is deleted
    // with the thread.
    void Adopt(QObject* object);

    // Starts job on the session's thread; an exception it throws is kept.
    void Start(std::function<void()> job);
    bool Running() const { return m_running; }
    // The last job's exception, taken once.
    std::exception_ptr TakeFailure() { return std::exchange(m_failure, nullptr); }
    // While a job runs: gives up a look-up, connect or handshake at once; with
    // onlySettingUp false, also an exchange under way.
    void Cancel(bool onlySettingUp);
    // From the session's thread: runs call on the owner's thread and waits for it.
    void OnWindow(const std::function<void()>& call);

signals:
    void Done(); // a job returned (on the owner's thread)

private:
    QThread* m_thread;
    TMailbox* m_session; // on m_thread
    std::exception_ptr m_failure;
    bool m_running = false;
};

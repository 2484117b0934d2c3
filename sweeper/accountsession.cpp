/*
 * Ties one account's session thread to the account's name and bookmark, a lock on the accounts
 * path, and a memory table that the session fills on its own thread.
 */
#include "sweeper/accountsession.h"

#include "data/messagetable.h"

TAccountSession::TAccountSession(QByteArray name, TBookmark account, const QString& accountsPath,
                                 TMailProtocol protocol, QObject* parent)
    : QObject(parent),
      m_name(std::move(name)),
      m_account(account),
      m_lock(accountsPath),
      m_worker(std::make_unique<TSessionThread>(protocol)),
      m_fill(new TMemTable)
{
    messagetable::DefineMemoryData(*m_fill);
    m_worker->Adopt(m_fill);
}

TAccountSession::~TAccountSession()
{
    // A job under way is given up and waited for before anything it uses goes.
    Stop();
    m_worker.reset();
}

void TAccountSession::Stop(bool atOnce)
{
    m_stop = true;
    m_worker->Cancel(!atOnce);
}

QDeadlineTimer TimeOutDeadline(QDeadlineTimer outer, int timeOutMs)
{
    if (timeOutMs <= 0)
        return outer;
    // The earlier deadline wins: a 30000 ms time-out inside an outer deadline only 10 s away keeps
    // the outer one. A zero or negative time-out leaves the outer deadline alone.
    const QDeadlineTimer own(timeOutMs);
    return own < outer ? own : outer;
}

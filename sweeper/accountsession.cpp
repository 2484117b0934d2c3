#include "sweeper/accountsession.h"

#include "data/messagetable.h"
#include "transport/pop3session.h"

#include "platform/eventloop.h"

#include <QThread>

TAccountSession::TAccountSession(QByteArray name, TBookmark account, const QString& accountsPath, QObject* parent)
    : QObject(parent),
      m_name(std::move(name)),
      m_account(account),
      m_lock(accountsPath),
      m_thread(new QThread(this)),
      m_session(new TPop3Session),
      m_fill(new TMemTable)
{
    m_thread->setObjectName(QStringLiteral("Account session"));
    messagetable::DefineMemoryData(*m_fill);
    m_session->moveToThread(m_thread);
    m_fill->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_session, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_fill, &QObject::deleteLater);
    m_thread->start();
}

TAccountSession::~TAccountSession()
{
    // A job under way is given up; the thread ends once it has returned (events are
    // handled meanwhile: the job may be asking this thread).
    Stop();
    platform::EndThread(*m_thread);
}

void TAccountSession::Start(std::function<void()> job)
{
    m_running = true;
    m_failure = nullptr;
    QMetaObject::invokeMethod(
        m_session,
        [this, job = std::move(job)] {
            std::exception_ptr failure;
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(
                this,
                [this, failure] {
                    m_failure = failure;
                    m_running = false;
                    emit Done();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TAccountSession::Stop()
{
    m_stop = true;
    if (m_running)
        QMetaObject::invokeMethod(
            m_session,
            [session = m_session] {
                if (session->SettingUp())
                    session->Cancel();
            },
            Qt::QueuedConnection);
}

void TAccountSession::OnWindow(const std::function<void()>& call)
{
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

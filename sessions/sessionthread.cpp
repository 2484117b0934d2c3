/*
 * Runs mail-session jobs on a worker QThread and reports back through queued calls. Start queues
 * the job to the session's thread. When the job returns, a second queued call back on this
 * object's thread stores any exception, clears m_running and emits Done. Cancel and OnWindow cross
 * between the threads the same way.
 */
#include "sessions/sessionthread.h"

#include "platform/eventloop.h"
#include "sessions/mailboxes.h"

#include <QThread>

TSessionThread::TSessionThread(TMailProtocol protocol, QObject* parent)
    : QObject(parent), m_thread(new QThread(this)), m_session(NewMailbox(protocol))
{
    m_thread->setObjectName(QStringLiteral("Mail session"));
    Adopt(m_session);
    m_thread->start();
}

TSessionThread::~TSessionThread()
{
    // A job under way is given up; the thread ends once it has returned (events are
    // handled meanwhile: the job may be asking this thread).
    Cancel(false);
    platform::EndThread(*m_thread);
}

void TSessionThread::Adopt(QObject* object)
{
    object->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, object, &QObject::deleteLater);
}

void TSessionThread::Start(std::function<void()> job)
{
    // Set before queuing, so Running is true at once and a Cancel right after Start is not
    // ignored.
    m_running = true;
    m_failure = nullptr;
    QMetaObject::invokeMethod(
        m_session,
        [this, job = std::move(job)] {
            std::exception_ptr failure;
            try {
                job();
            } catch (...) {
                // Caught on the worker so that nothing escapes its event loop; the exception
                // travels back as an exception_ptr.
                failure = std::current_exception();
            }
            // Queued back to the owner's thread, so m_failure and m_running are written only
            // there.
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

void TSessionThread::Cancel(bool onlySettingUp)
{
    if (!m_running)
        return;
    QMetaObject::invokeMethod(
        m_session,
        [session = m_session, onlySettingUp] {
            // Checked on the session's thread, where SettingUp is read. With onlySettingUp, an
            // exchange already under way is left to run.
            if (!onlySettingUp || session->SettingUp())
                session->Cancel();
        },
        Qt::QueuedConnection);
}

void TSessionThread::OnWindow(const std::function<void()>& call)
{
    // Blocks until the owner's thread has run call, so it must not be called from the owner's
    // thread itself, which would wait on itself.
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

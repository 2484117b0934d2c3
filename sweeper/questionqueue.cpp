#include "sweeper/questionqueue.h"

#include "platform/eventloop.h"

#include <QAbstractEventDispatcher>
#include <QThread>

bool TQuestionQueue::Ask(const std::function<bool()>& question, const std::function<bool()>& gaveUp)
{
    auto request = std::make_shared<Request>();
    request->question = question;
    request->asker = QAbstractEventDispatcher::instance(QThread::currentThread());
    QMetaObject::invokeMethod(this, [this, request] { Take(request); }, Qt::QueuedConnection);
    for (;;) {
        const int state = request->state;
        if (state == Answered)
            break;
        if (state == Waiting && gaveUp()) {
            int waiting = Waiting;
            // Not asked yet: it never will be. Once asked, the answer is awaited.
            if (request->state.compare_exchange_strong(waiting, GivenUp))
                return false;
            continue;
        }
        platform::WaitForEvents();
    }
    if (request->failure)
        std::rethrow_exception(request->failure);
    return request->answer;
}

// On the window's thread. A request that comes while a question is open (from inside
// its dialog's event loop) only joins the queue; the loop below asks it next.
void TQuestionQueue::Take(std::shared_ptr<Request> request)
{
    m_waiting.push_back(std::move(request));
    if (m_open)
        return;
    m_open = true;
    while (!m_waiting.empty()) {
        const std::shared_ptr<Request> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        int waiting = Waiting;
        if (!next->state.compare_exchange_strong(waiting, Asking))
            continue; // given up meanwhile
        try {
            next->answer = next->question();
        } catch (...) {
            next->failure = std::current_exception();
        }
        // Then the asker is woken by an event, which waits for its next look if it is
        // not asleep yet. Its thread (and dispatcher) cannot end meanwhile: that waits
        // for its job, which is waiting here, and is ended from this thread.
        next->state = Answered;
        QMetaObject::invokeMethod(next->asker, [] {}, Qt::QueuedConnection);
    }
    m_open = false;
}

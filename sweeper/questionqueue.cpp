#include "sweeper/questionqueue.h"

#include "platform/eventloop.h"

#include <QThread>

bool TQuestionQueue::Ask(const std::function<bool()>& question, const std::function<bool()>& gaveUp)
{
    // An object of the asking thread: an answer posted to it wakes the thread's wait.
    QObject asker;
    auto request = std::make_shared<Request>();
    request->question = question;
    request->asker = &asker;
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
        // The asker may return (and its object go) as soon as it sees the answer: it is
        // woken first, by an event that holds no pointer to it once posted.
        QMetaObject::invokeMethod(next->asker, [] {}, Qt::QueuedConnection);
        next->state = Answered;
    }
    m_open = false;
}

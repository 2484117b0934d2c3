#pragma once

#include <QObject>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

// The questions of sessions that run on threads of their own (every account at once),
// asked on the window's thread one at a time: a question that comes while another is
// open waits for it to close, so two dialogs never open on top of each other.
class TQuestionQueue : public QObject {
    Q_OBJECT
public:
    explicit TQuestionQueue(QObject* parent = nullptr) : QObject(parent) {}

    // From a session's thread: question runs on the window's thread once no other
    // question is open; meanwhile this thread handles its own events (a cancel among
    // them). Returns its answer, or false without asking when gaveUp() turns true
    // before its turn came. A failure the question throws is thrown here.
    bool Ask(const std::function<bool()>& question, const std::function<bool()>& gaveUp);

    // A question is open now (on the window's thread).
    bool Open() const { return m_open; }

private:
    enum State { Waiting, Asking, Answered, GivenUp };
    struct Request {
        std::function<bool()> question;
        QObject* asker = nullptr; // the asking thread's dispatcher: an event to it wakes it
        std::atomic<int> state{Waiting};
        bool answer = false;
        std::exception_ptr failure;
    };
    void Take(std::shared_ptr<Request> request);

    std::deque<std::shared_ptr<Request>> m_waiting;
    bool m_open = false;
};

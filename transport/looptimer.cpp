#include "transport/looptimer.h"

#include "platform/exception.h"

#include <limits>

TLoopTimer::TLoopTimer(QObject* owner) : QObject(owner)
{
    // A child, so that it moves with its owner to another thread (the member goes
    // before the owner's QObject part, which then no longer lists it).
    m_timer.setParent(this);
    connect(&m_timer, &QTimer::timeout, this, &TLoopTimer::Tick);
}

void TLoopTimer::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Rearm();
}

void TLoopTimer::SetInterval(unsigned milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    Rearm();
}

void TLoopTimer::SetOnTimer(std::function<void()> handler)
{
    // A function cannot be compared, so every assignment counts as a change.
    m_onTimer = std::move(handler);
    Rearm();
}

void TLoopTimer::Rearm()
{
    m_timer.stop();
    if (m_interval != 0 && m_enabled && m_onTimer) {
        // QTimer takes a signed interval: longer ones are held at its largest value.
        const unsigned limit = unsigned(std::numeric_limits<int>::max());
        m_timer.start(int(m_interval > limit ? limit : m_interval));
    }
}

void TLoopTimer::Tick()
{
    if (!m_onTimer)
        return;
    try {
        m_onTimer();
    } catch (const std::exception& error) {
        platform::ReportUnhandled(error);
    }
}

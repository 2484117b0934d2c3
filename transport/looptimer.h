#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// A plain event-loop timer. It is armed while Enabled is true, Interval is not 0 and
// OnTimer is set; changing any of the three re-arms it from the start.
class TLoopTimer : public QObject {
    Q_OBJECT
public:
    explicit TLoopTimer(QObject* owner = nullptr);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return m_interval; }
    void SetInterval(unsigned milliseconds);
    void SetOnTimer(std::function<void()> handler);
    bool Armed() const { return m_timer.isActive(); }

private:
    void Rearm();
    void Tick();

    QTimer m_timer;
    bool m_enabled = true;
    unsigned m_interval = 1000;
    std::function<void()> m_onTimer;
};

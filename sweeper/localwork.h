#pragma once

#include <QString>

class QLabel;
class QProgressBar;
class QShortcut;
class TSessionController;

// Long local work of the main window (a filter, reading a big list) with the event
// loop between its steps: the window repaints, the gauge and the hint show how far it
// is, Esc or closing the window stops it, and server commands wait as during a server
// command (the controller's queue is held until the work's end).
class TLocalWork {
public:
    TLocalWork(TSessionController& controller, QProgressBar& gauge, QLabel& hint, QShortcut& stopKey);

    void Begin();
    // One step done of total; false once the work is to stop.
    bool Step(const QString& hint, qint64 done, qint64 total);
    // The gauge and hint as before; the queue stays held until the caller's
    // controller->EndHeldWork(), after the work's last words.
    void End();
    void Cancel() { m_canceled = true; }

private:
    TSessionController& m_controller;
    QProgressBar& m_gauge;
    QLabel& m_hint;
    QShortcut& m_stopKey;
    bool m_canceled = false;
    QString m_hintBefore;
};

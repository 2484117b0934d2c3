/*
 * Drives the visible side of long local work. Begin holds the controller's queue, clears the
 * cancel flag, saves the hint and enables the stop key. Each Step updates the gauge and the hint,
 * lets the event loop run, and says whether to go on. End restores the gauge, the hint and the
 * key, but leaves the queue held.
 */
#include "sweeper/localwork.h"

#include "sweeper/sessioncontroller.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>

#include <algorithm>
#include <climits>

TLocalWork::TLocalWork(TSessionController& controller, QProgressBar& gauge, QLabel& hint, QShortcut& stopKey)
    : m_controller(controller), m_gauge(gauge), m_hint(hint), m_stopKey(stopKey)
{
}

void TLocalWork::Begin()
{
    m_controller.BeginHeldWork();
    m_canceled = false;
    m_hintBefore = m_hint.text();
    m_stopKey.setEnabled(true);
    m_gauge.setValue(0);
}

bool TLocalWork::Step(const QString& hint, qint64 done, qint64 total)
{
    // The maximum is at least 1, so a zero total does not give QProgressBar the 0..0 range it
    // draws as busy; both values are clamped to fit an int.
    m_gauge.setMaximum(int(std::clamp<qint64>(total, 1, INT_MAX)));
    m_gauge.setValue(int(std::clamp<qint64>(done, 0, INT_MAX)));
    m_gauge.setTextVisible(true);
    m_hint.setText(hint);
    // Events run here, which is when Esc can call Cancel, so the stop check comes after this call.
    QCoreApplication::processEvents();
    return !(m_canceled || m_controller.StopAsked());
}

void TLocalWork::End()
{
    m_stopKey.setEnabled(false);
    m_gauge.setTextVisible(false);
    m_gauge.setValue(0);
    m_hint.setText(m_hintBefore);
}

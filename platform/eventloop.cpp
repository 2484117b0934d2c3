/*
 * Small helpers around the Qt event loop, timer intervals and ending worker threads.
 */
#include "platform/eventloop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <limits>

namespace platform {

void WaitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void WakeUp()
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        dispatcher->wakeUp();
}

int TimerInterval(long long count, int unitMs)
{
    // Example: 30 days of 86400000 ms is 2592000000, held to 2147483647; a negative count gives 0.
    const long long ms = count * static_cast<long long>(unitMs);
    return static_cast<int>(std::clamp(ms, 0LL, static_cast<long long>(std::numeric_limits<int>::max())));
}

void EndThread(QThread& thread)
{
    thread.quit();
    const QDeadlineTimer deadline(10000);
    // Waits in 20 ms slices, so that queued calls from the worker to this thread still run while
    // it ends.
    while (!thread.wait(20) && !deadline.hasExpired())
        QCoreApplication::processEvents();
    if (!thread.isFinished()) {
        thread.terminate(); // nothing of its work is kept
        thread.wait();
    }
}

} // namespace platform

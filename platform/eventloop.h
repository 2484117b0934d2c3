#pragma once

class QThread;

// Waiting without blocking the program: every wait of the transport "spins" the
// application's event loop until its condition holds, so window commands, timers and
// socket notifications keep running underneath it.
namespace platform {

// Handles pending events; when there are none, sleeps until the next one arrives.
// Never returns without having waited for or handled something, and never polls.
void WaitForEvents();

// Makes a WaitForEvents that is asleep return, so that its caller re-checks its
// condition. Needed when a condition changes outside an event (rare).
void WakeUp();

// count units of unitMs milliseconds (seconds, minutes) as a timer's interval:
// computed in 64 bits and held within 0 .. the longest interval a timer takes (about
// 24 days), so no stored number can overflow into a short or negative one.
int TimerInterval(long long count, int unitMs);

// Ends a worker thread: its event loop is asked to quit, and this thread handles its
// own events while it waits (the worker may be asking it something); a worker still
// running after ten seconds (a call that ignored its cancel) is terminated.
void EndThread(QThread& thread);

} // namespace platform

// Tidewatch between checks: where the server can say at once when mail arrives (IMAP's
// IDLE), a session of its own waits for that, and a check follows its news at once.
// The interval's checks go on as they are: a check asked for while the wait runs ends
// the wait first.
#include "checker/mailcheck.h"

#include "transport/mailbox.h"

#include <QTimer>

#include <algorithm>

void TMailCheck::StartWaiting()
{
    if (m_inProgress || m_waitJob || m_starting || m_stopWaiting)
        return;
    m_waitJob = true;
    m_news = false;
    m_waitFailed = false;
    m_checkAfterWait = false;
    // The session keeps the settings and the secret of the check that just ended.
    m_worker->Start([this] {
        try {
            m_session->Connect(); // SessionConnected waits, then logs out
        } catch (...) {
            m_waitFailed = true;
            m_session->QuitAfterFailure();
        }
    });
}

// On the session's thread: waits (renewed before the server ends it) until news comes,
// a bounded number of rounds, then logs out.
void TMailCheck::WaitInSession()
{
    constexpr int kRounds = 48; // a day; then a fresh session
    // Mail that came or went between the check and this session's opening is news too.
    m_news = m_session->MessageCount() != m_count;
    // A Cancel (or a check asked for) that came while the session opened finds no wait
    // to end: both are asked here.
    for (int round = 0; round < kRounds && !m_news && !m_stopWaiting && !m_checkAfterWait; ++round)
        m_news = m_session->WaitForNews(kWaitRenewMs);
    m_session->Disconnect();
}

void TMailCheck::WaitEnded()
{
    m_waitJob = false;
    if (m_stopWaiting)
        return;
    if (m_checkAfterWait || m_news) {
        m_waitPauseMs = 0;
        Check();
        return;
    }
    if (!m_waitFailed) {
        StartWaiting(); // the wait's rounds ran out: a new session waits on
        return;
    }
    // A dropped connection is tried again after a pause that grows with each failure
    // in a row; the interval's checks go on meanwhile.
    m_waitPauseMs = std::clamp(m_waitPauseMs * 2, 5000, kLongestWaitPauseMs);
    if (!m_waitRetry) {
        m_waitRetry = new QTimer(this);
        m_waitRetry->setSingleShot(true);
        connect(m_waitRetry, &QTimer::timeout, this, [this] { StartWaiting(); });
    }
    m_waitRetry->start(m_waitPauseMs);
}

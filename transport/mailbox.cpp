/*
 * Maps stored numbers to protocols and sweep targets, gives default ports, bounds a sweep fetch
 * and retries a connect once after a certificate refusal. OpenTrusting records the last refusal in
 * m_rejected for RejectedCertificate.
 */
#include "transport/mailbox.h"

#include <algorithm>

TMailProtocol MailProtocolFromNumber(int number)
{
    return number == int(TMailProtocol::Imap) ? TMailProtocol::Imap : TMailProtocol::Pop3;
}

TSweepTarget SweepTargetFromNumber(int number)
{
    switch (number) {
    case int(TSweepTarget::Junk): return TSweepTarget::Junk;
    case int(TSweepTarget::Trash): return TSweepTarget::Trash;
    // 0 and every unknown number mean Delete.
    default: return TSweepTarget::Delete;
    }
}

int DefaultPortFor(TMailProtocol protocol, TSecurity security)
{
    if (protocol == TMailProtocol::Imap)
        return security == TSecurity::Tls ? 993 : 143;
    return DefaultPortFor(security);
}

qint64 TMailbox::FetchLimit(const TSweepStep& step) const
{
    if (step.listedBytes <= 0)
        return MaxHeaderBlock;
    // For 102400 listed bytes the limit is 1150976, the megabyte floor; for 4194304 it is 8388608,
    // twice the size.
    return std::max(step.listedBytes * 2, step.listedBytes + (qint64(1) << 20));
}

void TMailbox::OpenTrusting(const std::function<void()>& open)
{
    // Cleared first, so RejectedCertificate reports only this connect's refusal.
    m_rejected = ECertificateRejected({}, {});
    for (int attempt = 0;; ++attempt) {
        try {
            open();
            return;
        } catch (const ECertificateRejected& rejected) {
            m_rejected = rejected;
            // A second refusal, or one with no handler, rethrows, so open runs at most twice.
            if (attempt > 0 || !OnCertificateRejected)
                throw;
            bool handled = false;
            OnCertificateRejected(handled);
            if (!handled)
                throw;
        }
    }
}

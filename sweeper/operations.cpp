#include "sweeper/operations.h"

#include "data/memtable.h"
#include "data/summaryrow.h"
#include "transport/pop3session.h"

#include <QElapsedTimer>

namespace {

// Thrown through the fill to end it between two messages.
struct FillStopped {};

} // namespace

bool TFillOperation::Run(const std::function<bool()>& stop, const std::function<void(int, int)>& shown)
{
    const int count = m_session.MessageCount();
    QElapsedTimer sinceShown;
    sinceShown.start();
    try {
        FillMessageTable(m_session, m_list, [&](int number) {
            if (stop())
                throw FillStopped{};
            // A repaint per message would cost more than the message itself.
            if (sinceShown.elapsed() >= 100 || number == count) {
                shown(number, count);
                sinceShown.restart();
            }
        });
    } catch (const FillStopped&) {
        return false;
    }
    return true;
}

TSweepOperation::TSweepOperation(TPop3Session& session, const TMemTable& list) : m_session(session)
{
    const int number = list.FieldNo("MM_Number");
    const int deleted = list.FieldNo("Deleted");
    m_rows.reserve(list.RecordCount());
    for (int row = 0; row < list.RecordCount(); ++row)
        m_rows.append({list.IntegerAt(row, number), list.BooleanAt(row, deleted)});
}

bool TSweepOperation::Run(const std::function<bool()>& stop, const std::function<void(int)>& progress)
{
    int done = 0;
    for (const Row& row : m_rows) {
        if (stop())
            return false;
        progress(++done);
        if (row.marked)
            m_session.DeleteMessage(row.number);
    }
    return true;
}

bool TRefreshOperation::Run(const std::function<bool()>& stop)
{
    m_session.Reset();
    if (stop())
        return false;
    m_session.Disconnect();
    return true;
}

const TMailMessage& TViewOperation::Run(int number)
{
    m_session.AttachFilePath = m_attachFolder;
    m_session.RetrieveMessage(number);
    return m_session.MailMessage();
}

void TKeepAliveOperation::Run()
{
    m_session.Noop();
}

#include "sweeper/operations.h"

#include "data/screentext.h"
#include "data/sweptbin.h"
#include "platform/eventloop.h"
#include "transport/pop3reply.h"

#include "data/memtable.h"
#include "data/summaryrow.h"
#include "transport/pop3session.h"
#include "transport/uniqueids.h"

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

TSweepOperation::TSweepOperation(TPop3Session& session, const TMemTable& list, TSweptBin* bin, QString account,
                                 qint64 maxWholeBytes)
    : m_session(session), m_bin(bin), m_account(std::move(account))
{
    const int number = list.FieldNo("MM_Number");
    const int deleted = list.FieldNo("Deleted");
    const int from = list.FieldNo("MM_From");
    const int subject = list.FieldNo("MM_Subj");
    const int bytes = list.FieldNo("MM_Bytes");
    for (int row = 0; row < list.RecordCount(); ++row) {
        if (!list.BooleanAt(row, deleted))
            continue;
        const int n = list.IntegerAt(row, number);
        const qint64 size = list.IntegerAt(row, bytes);
        m_steps.append({n, size > maxWholeBytes});
        if (bin)
            m_rows.insert(n, {n, OneLine(ScreenText(list.ValueAt(row, from))).trimmed(),
                              OneLine(ScreenText(list.ValueAt(row, subject))).trimmed(), size});
    }
}

int CountLargerThan(const TMemTable& list, qint64 maxWholeBytes)
{
    const int deleted = list.FieldNo("Deleted");
    const int bytes = list.FieldNo("MM_Bytes");
    int larger = 0;
    for (int row = 0; row < list.RecordCount(); ++row)
        larger += list.BooleanAt(row, deleted) && list.IntegerAt(row, bytes) > maxWholeBytes;
    return larger;
}

bool TSweepOperation::Run(const std::function<bool()>& stop, const std::function<void(int)>& progress)
{
    if (m_steps.isEmpty())
        return !stop();
    QHash<int, QByteArray> uidls;
    std::function<void(int, const QByteArray&)> keep;
    if (m_bin) {
        uidls = UniqueIds(m_session);
        keep = [&](int number, const QByteArray& message) {
            const Row& row = m_rows[number];
            TSweptItem item;
            item.account = m_account;
            item.uidl = uidls.value(number);
            item.from = row.from;
            item.subject = row.subject;
            item.size = row.bytes;
            QByteArray bytes = message;
            const auto step = std::find_if(m_steps.cbegin(), m_steps.cend(),
                                           [number](const auto& s) { return s.number == number; });
            if (step != m_steps.cend() && step->headerOnly) {
                item.headerOnly = true;
                bytes += "Quarrow kept only the header of this message: it had " + QByteArray::number(row.bytes)
                         + " bytes, more than the largest message the swept-mail bin keeps whole.\r\n";
            }
            try {
                m_kept.insert(number, m_bin->Keep(item, bytes).file);
            } catch (const Exception& error) {
                throw ENotKept(error.Message(), row.subject);
            }
        };
    }
    return m_session.SweepMessages(m_steps, keep, stop, [&](int number) {
        m_deletedNumbers.insert(number);
        progress(++m_deleted);
    });
}

QStringList TSweepOperation::DeletedFiles() const
{
    QStringList files;
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it) {
        if (m_deletedNumbers.contains(it.key()))
            files << it.value();
    }
    return files;
}

QStringList TSweepOperation::UnconfirmedFiles() const
{
    QStringList files;
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it) {
        if (!m_deletedNumbers.contains(it.key()))
            files << it.value();
    }
    return files;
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

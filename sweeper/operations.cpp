/*
 * Runs the server operations on a mailbox session. The fill streams headers into the list. The
 * sweep deletes the marked rows, and with a bin it first keeps each message there. Refresh, view
 * and keep-alive send their short command sequences. The sweep's constructor snapshots the marked
 * rows into a fixed plan. TBinKeeper is the sink the session writes fetched messages into, and it
 * reports each kept file back into m_kept. DeletedFiles and UnconfirmedFiles split m_kept by
 * whether the DELE was accepted.
 */
#include "sweeper/operations.h"

#include "data/screentext.h"
#include "data/sweptbin.h"
#include "platform/eventloop.h"
#include "transport/pop3reply.h"

#include "data/memtable.h"
#include "data/summaryrow.h"
#include "transport/mailbox.h"

#include <QElapsedTimer>

#include <memory>
#include <utility>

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
        // The callback has no return value, so a stop is thrown as FillStopped out of
        // FillMessageTable and caught below.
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

TSweepOperation::TSweepOperation(TMailbox& session, const TMemTable& list, TSweptBin* bin, QString account,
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
        // A step is header-only when its listed size exceeds the limit: with the default
        // 52,428,800 bytes (50 MB), a 60 MB message keeps only its header.
        m_steps.append({n, size > maxWholeBytes, size});
        // Without a bin, m_rows stays empty, so an overrun's ENotKept then carries an empty
        // subject.
        if (bin)
            m_rows.insert(n, {n, OneLine(ScreenText(list.ValueAt(row, from))).trimmed(),
                              OneLine(ScreenText(list.ValueAt(row, subject))).trimmed(), size});
    }
}

int CountMarked(const TMemTable& list)
{
    const int deleted = list.FieldNo("Deleted");
    int marked = 0;
    for (int row = 0; row < list.RecordCount(); ++row)
        marked += list.BooleanAt(row, deleted);
    return marked;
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

namespace {

// Streams each fetched message of a sweep into the bin; an item's facts come from the
// list's row. The messages finished since the last Commit are made safe together. A
// failure of the bin raises ENotKept with the message's subject (a batch's: its first).
class TBinKeeper : public IMessageKeeper {
public:
    using Describe = std::function<TSweptItem(int number)>;
    using Kept = std::function<void(int number, const QString& file)>;
    TBinKeeper(TSweptBin& bin, Describe describe, Kept kept)
        : m_bin(bin), m_describe(std::move(describe)), m_kept(std::move(kept)), m_batch(bin)
    {
    }

    void Start(int number) override
    {
        // The item is built before the writer so that Guarded can name its subject even if
        // creating the writer fails.
        m_item = m_describe(number);
        Guarded([&] { m_writer = std::make_unique<TSweptWriter>(m_bin, m_item); });
    }
    void Append(QByteArrayView bytes) override
    {
        Guarded([&] { m_writer->Append(bytes); });
    }
    void Finish(int number) override
    {
        Guarded([&] {
            // A header-only item gets a closing line after its header, giving the listed size, so
            // the kept file tells why the body is absent.
            if (m_item.headerOnly)
                m_writer->Append("Quarrow kept only the header of this message: it had "
                                 + QByteArray::number(m_item.size)
                                 + " bytes, more than the largest message the swept-mail bin keeps whole.\r\n");
            // The message joins the batch and is remembered with its subject, so Commit can report
            // its file and name the first subject if the batch fails.
            m_writer->Finish(m_batch);
            m_finished.append({number, m_item.subject});
        });
        m_writer.reset();
    }
    void Discard() override { m_writer.reset(); }
    void Commit() override
    {
        if (m_finished.isEmpty())
            return;
        // The pending list is taken out before committing, so a failing Commit does not leave
        // these messages queued for the next one.
        const QList<Finished> finished = std::exchange(m_finished, {});
        QList<TSweptItem> items;
        try {
            items = m_batch.Commit();
        } catch (const Exception& error) {
            throw ENotKept(error.Message(), finished.constFirst().subject);
        }
        // Finished entries and committed items are paired by position; if the batch returns fewer
        // items, the extra messages get no file.
        for (qsizetype i = 0; i < finished.size() && i < items.size(); ++i)
            m_kept(finished[i].number, items[i].file);
    }

private:
    // Turns any Exception from the bin into ENotKept with the current subject, dropping the
    // half-written writer first.
    template <typename Work>
    void Guarded(Work work)
    {
        try {
            work();
        } catch (const Exception& error) {
            m_writer.reset();
            throw ENotKept(error.Message(), m_item.subject);
        }
    }

    struct Finished {
        int number;
        QString subject;
    };
    TSweptBin& m_bin;
    Describe m_describe;
    Kept m_kept;
    TSweptItem m_item;
    std::unique_ptr<TSweptWriter> m_writer;
    TSweptBatch m_batch; // the finished messages until the next Commit
    QList<Finished> m_finished;
};

} // namespace

bool TSweepOperation::Run(const std::function<bool()>& stop, const std::function<void(int)>& progress)
{
    // With nothing marked, no command is sent, but a stop asked for meanwhile still yields false.
    if (m_steps.isEmpty())
        return !stop();
    std::unique_ptr<TBinKeeper> keeper;
    if (m_bin) {
        // Unique ids are read once, before the sweep, and copied into describe; a number without
        // an id gets an empty one.
        const QHash<int, QByteArray> uidls = m_session.UniqueIds();
        auto describe = [this, uidls](int number) {
            const Row& row = m_rows[number];
            TSweptItem item;
            item.account = m_account;
            item.uidl = uidls.value(number);
            item.from = row.from;
            item.subject = row.subject;
            item.size = row.bytes;
            const auto step = std::find_if(m_steps.cbegin(), m_steps.cend(),
                                           [number](const auto& s) { return s.number == number; });
            item.headerOnly = step != m_steps.cend() && step->headerOnly;
            return item;
        };
        keeper = std::make_unique<TBinKeeper>(*m_bin, describe,
                                              [this](int number, const QString& file) { m_kept.insert(number, file); });
    }
    // A message that ran far beyond its listed size is not kept and not deleted; the
    // sweep stops there as for one the bin cannot take.
    try {
        // Without a bin a null keeper is passed. Each accepted DELE is recorded and reported as
        // the running count 1, 2, 3 and so on.
        return m_session.SweepMessages(m_steps, keeper.get(), stop, [&](int number) {
            m_deletedNumbers.insert(number);
            progress(++m_deleted);
        });
    } catch (const EMessageOverrun& overrun) {
        // The subject is looked up by the overrunning message's number so the user sees which
        // message stopped the sweep.
        throw ENotKept(overrun.Message(), m_rows.value(overrun.Number).subject);
    }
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
    // If a stop came during RSET, the session stays open and Run reports false.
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

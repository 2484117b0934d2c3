// The sweep of TImapSession: each batch of marked messages fetched into the keeper,
// committed, then moved or deleted by UID. Never a plain EXPUNGE: it would also remove
// what another mail program flagged \Deleted.
#include "imap/imapsession.h"

#include "imap/mailboxname.h"

#include <QHash>
#include <QLocale>
#include <QScopeGuard>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr qsizetype kPiece = qsizetype(1) << 16;

// "3:5,9" for 3, 4, 5 and 9.
QByteArray UidSet(QList<quint32> uids)
{
    std::sort(uids.begin(), uids.end());
    QByteArray set;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        while (j + 1 < uids.size() && uids[j + 1] <= uids[j] + 1)
            ++j;
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(uids[i]);
        if (uids[j] != uids[i])
            set += ':' + QByteArray::number(uids[j]);
        i = j + 1;
    }
    return set;
}

} // namespace

// The folder the sweep moves to: the one LIST marks \Junk or \Trash (RFC 6154), else
// one named so. None raises Exception: nothing has been removed yet.
QByteArray TImapSession::TargetFolder()
{
    const bool junk = SweepTo == TSweepTarget::Junk;
    const QByteArrayView attribute = junk ? "\\Junk" : "\\Trash";
    const QList<QByteArrayView> names = junk ? QList<QByteArrayView>{"Junk", "Spam"} : QList<QByteArrayView>{"Trash"};
    const QList<TFolder> folders = ListFolders();
    for (const TFolder& folder : folders) {
        if (folder.selectable && folder.HasAttribute(attribute))
            return folder.name;
    }
    for (const QByteArrayView name : names) {
        for (const TFolder& folder : folders) {
            QByteArrayView last = folder.name;
            if (!folder.delimiter.isEmpty() && last.contains(folder.delimiter))
                last = last.sliced(folder.name.lastIndexOf(folder.delimiter) + folder.delimiter.size());
            if (folder.selectable && last.compare(name, Qt::CaseInsensitive) == 0)
                return folder.name;
        }
    }
    throw Exception(junk ? "The server has no Junk folder (none is marked \\Junk and none is named Junk or Spam). "
                           "Nothing was removed. Choose another place for swept mail in the account's properties."
                         : "The server has no Trash folder (none is marked \\Trash and none is named Trash). "
                           "Nothing was removed. Choose another place for swept mail in the account's properties.");
}

void TImapSession::CheckValidity() const
{
    if (m_uidValidityNow != m_uidValidity)
        throw Exception("The folder was rebuilt on the server since the list was filled (its UIDVALIDITY changed "
                        "from " + QByteArray::number(m_uidValidity) + " to " + QByteArray::number(m_uidValidityNow)
                        + "), so the marked messages can no longer be told apart. Nothing was removed. Fill the "
                          "list again.");
}

// The messages leave the folder where the steps must wait for each other: UID COPY,
// UID STORE \\Deleted, then UID EXPUNGE (UIDPLUS). Without UIDPLUS only the flag;
// Notice says so.
void TImapSession::Remove(const QList<quint32>& uids, const QByteArray& target)
{
    const QByteArray set = UidSet(uids);
    auto refuse = [this](const char* what, const TImapResponse& reply) {
        if (OnFailure)
            OnFailure();
        throw Exception(QByteArray(what) + "\n\nThe server said: " + reply.line);
    };
    if (!target.isEmpty()) {
        TCommand command;
        command.Add("UID COPY " + set);
        command.AddString(target);
        const TImapResponse reply = Execute(command);
        if (reply.status != "OK")
            refuse("The server did not move the swept messages; they stay where they are.", reply);
    }
    const TImapResponse flagged = Execute("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)");
    if (flagged.status != "OK")
        refuse("The server did not let the swept messages be deleted.", flagged);
    if (!HasCapability("UIDPLUS")) {
        m_notice = QStringLiteral("The server can remove only every message flagged as deleted at once, also those "
                                  "another mail program flagged, so the swept messages were only flagged. The server "
                                  "removes them when another mail program empties the folder.");
        return;
    }
    const TImapResponse expunged = Execute("UID EXPUNGE " + set);
    if (expunged.status != "OK")
        refuse("The server did not remove the swept messages (they are flagged as deleted).", expunged);
}

// Sends a removal whose commands may go together: UID MOVE, or UID STORE \\Deleted and
// UID EXPUNGE (UIDPLUS), and returns their tags. The other ways, whose steps depend on
// each other, run to their end here (Remove) and give no tags.
QList<QByteArray> TImapSession::SendRemoval(const QList<quint32>& uids, const QByteArray& target)
{
    const QByteArray set = UidSet(uids);
    if (!target.isEmpty() && HasCapability("MOVE")) {
        TCommand command;
        command.Add("UID MOVE " + set);
        command.AddString(target);
        TImapResponse early;
        const QByteArray tag = Send(command, &early);
        if (!early.tag.isEmpty())
            m_answered.insert(tag, early);
        return {tag};
    }
    if (target.isEmpty() && HasCapability("UIDPLUS"))
        return {SendLine("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"), SendLine("UID EXPUNGE " + set)};
    Remove(uids, target);
    return {};
}

bool TImapSession::SweepMessages(const QList<TSweepStep>& steps, IMessageKeeper* keeper,
                                 const std::function<bool()>& stop, const std::function<void(int)>& removed)
{
    if (m_sessionBusy || steps.isEmpty())
        return true;
    m_sessionBusy = true;
    auto busy = qScopeGuard([this] { m_sessionBusy = false; });
    EnsureConnected();
    m_notice.clear();
    if (m_folderReadOnly)
        throw Exception("The folder was opened read-only; nothing can be removed from it.");
    const QByteArray target = SweepTo == TSweepTarget::Delete ? QByteArray() : TargetFolder();
    // News the server held back (a changed UIDVALIDITY, messages gone) before anything.
    if (Execute("NOOP").status != "OK")
        throw Exception("The server refused NOOP");
    CheckValidity();

    // A batch: its steps and, with a keeper, the tags of its fetches. The fetches of the
    // next batches go ahead while one is committed and removed, so the server always has
    // work queued; a batch leaves only after the Commit that follows its messages.
    struct TBatch {
        QList<int> indexes;
        QList<QByteArray> tags;
    };
    QList<TBatch> inFlight;
    QHash<quint32, int> wanted; // UID -> step, of the batches in flight not yet kept
    QSet<int> kept;
    std::exception_ptr failure;
    const qsizetype batchSize = std::max(BatchSize, 1) * (keeper ? 1 : 8);
    const qsizetype window = keeper ? std::max(FetchesAhead, 1) : 1;
    bool stopped = false;
    qsizetype next = 0;

    m_reader.OnLiteral = [&](const QByteArray& key, qint64 seq, qint64 size, const QList<TImapValue>& before) {
        if (!keeper || (key != "BODY[]" && key != "BODY[HEADER]"))
            return false;
        quint32 uid = UidOf(TImapValue{TImapValue::Kind::List, {}, before}.After("UID"));
        if (uid == 0 && seq > 0 && seq <= m_seqUids.size())
            uid = m_seqUids[seq - 1];
        const auto found = wanted.constFind(uid);
        if (found == wanted.cend() || failure)
            return true; // not asked for, or after a failure: read and dropped
        const int index = *found;
        const TSweepStep& step = steps[index];
        const qint64 limit = FetchLimit(step);
        if (size > limit)
            m_reader.RefuseLiteral(size, limit, "message " + QByteArray::number(step.number));
        wanted.remove(uid);
        try {
            keeper->Start(step.number);
            for (QByteArrayView piece; !(piece = m_reader.ReadLiteral(kPiece)).isEmpty();)
                keeper->Append(piece);
            keeper->Finish(step.number);
            kept.insert(index);
        } catch (const ESockError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
            keeper->Discard();
        }
        return true;
    };
    auto restore = qScopeGuard([this] { m_reader.OnLiteral = nullptr; });

    // The next batch: steps until it is full or a stop is asked; with a keeper, its
    // fetches go out at once. False when there is none.
    auto sendBatch = [&] {
        TBatch batch;
        QList<quint32> whole, headers;
        while (next < steps.size() && batch.indexes.size() < batchSize) {
            if (stop && stop()) {
                stopped = true;
                break;
            }
            const int index = int(next++);
            const quint32 uid = Uid(steps[index].number);
            if (uid == 0)
                throw Exception("Message " + QByteArray::number(steps[index].number)
                                + " is not in this session's list");
            batch.indexes.append(index);
            if (keeper) {
                wanted.insert(uid, index);
                (steps[index].headerOnly ? headers : whole).append(uid);
            }
        }
        if (batch.indexes.isEmpty())
            return false;
        if (!whole.isEmpty())
            batch.tags.append(SendLine("UID FETCH " + UidSet(whole) + " (UID BODY.PEEK[])"));
        if (!headers.isEmpty())
            batch.tags.append(SendLine("UID FETCH " + UidSet(headers) + " (UID BODY.PEEK[HEADER])"));
        inFlight.append(batch);
        return true;
    };

    // Removals whose answers are still to come, in order: removed(n) follows each one
    // the server accepted. A refused one stops the sweep once everything owed is read.
    struct TRemoval {
        QList<int> indexes;
        QList<QByteArray> tags;
    };
    QList<TRemoval> removing;
    TImapResponse removalRefused;
    auto settle = [&](bool wait) {
        while (!removing.isEmpty()) {
            if (!wait && !std::all_of(removing.first().tags.begin(), removing.first().tags.end(),
                                      [this](const QByteArray& tag) { return m_answered.contains(tag); }))
                return;
            const TRemoval removal = removing.takeFirst();
            TImapResponse refused;
            for (const QByteArray& tag : removal.tags) {
                TImapResponse reply = WaitFor(tag);
                if (reply.status != "OK" && refused.tag.isEmpty())
                    refused = std::move(reply);
            }
            if (!refused.tag.isEmpty()) {
                if (removalRefused.tag.isEmpty())
                    removalRefused = std::move(refused);
                continue;
            }
            for (const int index : removal.indexes) {
                if (removed)
                    removed(steps[index].number);
            }
        }
    };

    try {
        for (;;) {
            while (!stopped && removalRefused.tag.isEmpty() && next < steps.size() && inFlight.size() < window
                   && sendBatch()) {
            }
            if (inFlight.isEmpty())
                break;
            const TBatch batch = inFlight.takeFirst();
            TImapResponse refused;
            for (const QByteArray& tag : batch.tags) {
                const TImapResponse reply = WaitFor(tag);
                if (reply.status != "OK" && refused.tag.isEmpty())
                    refused = reply;
            }
            if (failure)
                std::rethrow_exception(failure);
            if (!refused.tag.isEmpty())
                throw Exception("The server did not send the messages to keep; nothing of them was removed."
                                "\n\nThe server said: "
                                + refused.line);
            // A message not sent is gone already: it counts as removed.
            QList<quint32> present;
            for (const int index : batch.indexes) {
                const quint32 uid = Uid(steps[index].number);
                if (!keeper || kept.contains(index))
                    present.append(uid);
                wanted.remove(uid);
            }
            if (keeper)
                keeper->Commit(); // every kept message is safe before any of them leaves
            CheckValidity();
            if (!removalRefused.tag.isEmpty())
                break; // nothing more leaves after a refused removal
            removing.append({batch.indexes, present.isEmpty() ? QList<QByteArray>() : SendRemoval(present, target)});
            settle(false);
        }
        settle(true);
    } catch (const ESockError&) {
        throw; // the connection is gone: nothing more to read
    } catch (...) {
        // The answers still owed are read (their messages dropped, the removals the
        // server accepted counted), so the session stays in step for LOGOUT.
        const std::exception_ptr first = std::current_exception();
        if (!failure)
            failure = first;
        for (const TBatch& batch : inFlight) {
            for (const QByteArray& tag : batch.tags)
                WaitFor(tag);
        }
        settle(true);
        std::rethrow_exception(first);
    }
    if (!removalRefused.tag.isEmpty()) {
        for (const TBatch& batch : inFlight) {
            for (const QByteArray& tag : batch.tags)
                WaitFor(tag);
        }
        if (OnFailure)
            OnFailure();
        throw Exception(QByteArray(target.isEmpty() ? "The server did not remove the swept messages."
                                                    : "The server did not move the swept messages; they stay "
                                                      "where they are.")
                        + "\n\nThe server said: " + removalRefused.line);
    }
    if (!stopped)
        ReportStatus(1, "Messages Deleted");
    return !stopped;
}

quint32 TImapSession::AppendMessage(const QString& folder, const QByteArray& bytes, const QList<QByteArray>& flags,
                                    const QDateTime& internalDate)
{
    if (m_sessionBusy)
        throw Exception("The session is busy with another command");
    m_sessionBusy = true;
    auto busy = qScopeGuard([this] { m_sessionBusy = false; });
    EnsureConnected();
    TCommand append;
    append.Add("APPEND");
    if (folder.isEmpty() || folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        append.Add(" INBOX");
    else
        append.AddString(imap::EncodeMailboxName(folder));
    QByteArray flagList;
    for (const QByteArray& flag : flags) {
        // A flag is an atom; \Recent is the server's alone to set.
        const bool atom = !flag.isEmpty() && std::none_of(flag.begin(), flag.end(), [](char c) {
            return c <= ' ' || c >= 0x7f || c == '(' || c == ')' || c == '{' || c == '"' || c == '%' || c == ']';
        });
        if (atom && flag.compare("\\Recent", Qt::CaseInsensitive) != 0)
            flagList += (flagList.isEmpty() ? "" : " ") + flag;
    }
    append.Add(" (" + flagList + ')');
    if (internalDate.isValid()) {
        // date-time of RFC 3501 section 9: "14-Dec-2026 09:05:00 +0100".
        const QDateTime& local = internalDate;
        const int offset = local.offsetFromUtc() / 60;
        const QByteArray zone = QByteArray(offset < 0 ? "-" : "+")
                                + QByteArray::number(std::abs(offset) / 60).rightJustified(2, '0')
                                + QByteArray::number(std::abs(offset) % 60).rightJustified(2, '0');
        append.Add(" \"" + QLocale::c().toString(local, QStringLiteral("dd-MMM-yyyy HH:mm:ss")).toLatin1() + ' ' + zone
                   + '"');
    }
    append.Add(" ");
    append.literals.append(bytes);
    append.texts.append(QByteArray());
    const TImapResponse reply = Execute(append);
    if (reply.status != "OK")
        throw Exception((reply.code == "TRYCREATE" ? "The folder \"" + folder.toUtf8() + "\" does not exist on the server."
                                                   : QByteArray("The server did not take the message back."))
                        + "\n\nThe server said: " + reply.line);
    if (reply.code == "APPENDUID") {
        const QList<QByteArray> words = reply.codeText.split(' ');
        if (words.size() == 2)
            return words[1].toUInt();
    }
    return 0;
}

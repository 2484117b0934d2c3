// The fill and View of TImapSession: UID FETCH of header blocks and of whole messages,
// the literals read in bounded pieces.
#include "imap/imapsession.h"

#include "transport/messageparser.h"

#include "platform/attachmentfolder.h"

#include <QScopeGuard>

namespace {

constexpr qsizetype kPiece = qsizetype(1) << 16;

// Appends the lines of text (without their CR LF) to header from index `lines` on,
// writing over the lines already there. At most maxLines when >= 0; a last line
// without its line end is left out when cut is set (a partial fetch ends anywhere).
void AppendLines(THeaderList& header, qsizetype& lines, QByteArrayView text, qsizetype maxLines, bool cut,
                 bool stuff)
{
    qsizetype taken = 0;
    while (!text.isEmpty() && (maxLines < 0 || taken < maxLines)) {
        qsizetype end = text.indexOf('\n');
        if (end < 0 && cut)
            break;
        QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        QByteArray kept = stuff && line.startsWith('.') ? '.' + line.toByteArray() : line.toByteArray();
        if (lines < header.size())
            header[lines] = std::move(kept);
        else
            header.append(std::move(kept));
        ++lines;
        ++taken;
    }
}

// The lines of a literal as the message parser reads a RETR reply: dot-stuffed, then
// the "." line once the literal is read.
class LiteralLines : public IReplyLines {
public:
    explicit LiteralLines(TImapReader& reader) : m_reader(reader) {}
    QByteArrayView ReadLine() override
    {
        if (m_ended)
            throw Exception("The message ended");
        if (m_reader.LiteralLeft() == 0) {
            m_ended = true;
            return ".\r\n";
        }
        const QByteArrayView line = m_reader.ReadLiteral(kPiece * 16);
        if (!line.startsWith('.'))
            return line;
        m_line = '.' + line.toByteArray();
        return m_line;
    }

private:
    TImapReader& m_reader;
    QByteArray m_line;
    bool m_ended = false;
};

} // namespace

// One row of the fill from a FETCH response's items and its header and text literals.
void TImapSession::TakeSummary(const TImapValue& items, const QByteArray& header, const QByteArray& text,
                               qint64 textBytes)
{
    TSummary& summary = m_summary;
    qsizetype lines = 0;
    AppendLines(summary.Header, lines, header, -1, false, false);
    if (lines == 0 || !summary.Header[lines - 1].isEmpty())
        AppendLines(summary.Header, lines, "\r\n", -1, false, false); // the block's empty line
    if (SummaryBodyLines > 0)
        AppendLines(summary.Header, lines, text, SummaryBodyLines, text.size() >= textBytes, true);
    AppendLines(summary.Header, lines, ".\r\n", -1, false, false);
    summary.Header.resize(lines);
    summary.Subject = summary.Header.FieldValue("Subject");
    summary.From = summary.Header.FieldValue("From");
    QByteArray id = summary.Header.FieldValue("Message-ID");
    if (id.startsWith(' '))
        id.remove(0, 1);
    summary.MessageId = id.left(256);
    const TImapValue* size = items.After("RFC822.SIZE");
    summary.Bytes = size ? int(std::min<qlonglong>(size->text.toLongLong(), 0x7fffffff)) : 0;
    summary.Seen = false;
    if (const TImapValue* flags = items.After("FLAGS")) {
        for (const TImapValue& flag : flags->items)
            summary.Seen = summary.Seen || flag.IsAtom("\\Seen");
    }
}

void TImapSession::RetrieveSummaries(int count, const std::function<void(int)>& before,
                                     const std::function<void(int)>& each)
{
    if (m_sessionBusy)
        return;
    m_sessionBusy = true;
    auto busy = qScopeGuard([this] { m_sessionBusy = false; });
    EnsureConnected();
    m_uids.clear();
    m_sizes.clear();
    if (count <= 0)
        return;
    // A partial fetch of the text: lines of mail are rarely longer than this on average.
    const qint64 textBytes = std::min<qint64>(qint64(std::max(SummaryBodyLines, 0)) * 256, qint64(1) << 20);
    QByteArray items = "UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER]";
    if (SummaryBodyLines > 0)
        items += " BODY.PEEK[TEXT]<0." + QByteArray::number(textBytes) + '>';
    QByteArray header, text;
    m_reader.OnLiteral = [&](const QByteArray& key, qint64, qint64 size, const QList<TImapValue>&) {
        QByteArray* into = nullptr;
        qint64 bound = MaxHeaderBlock;
        if (key == "BODY[HEADER]") {
            into = &header;
        } else if (key.startsWith("BODY[TEXT]")) {
            into = &text;
            bound = textBytes + 1024;
        } else {
            return false;
        }
        if (size > bound)
            m_reader.RefuseLiteral(size, bound,
                                   into == &header ? QByteArray("a header block") : QByteArray("the start of a message"));
        into->resize(0);
        for (QByteArrayView piece; !(piece = m_reader.ReadLiteral(kPiece)).isEmpty();)
            into->append(piece);
        return true;
    };
    const qint64 bound = m_reader.LiteralBound;
    m_reader.LiteralBound = MaxHeaderBlock;
    auto restore = qScopeGuard([&] {
        m_reader.OnLiteral = nullptr;
        m_reader.LiteralBound = bound;
    });
    int number = 0;
    std::exception_ptr failure;
    const TImapResponse reply = Execute("UID FETCH 1:* (" + items + ')', [&](const TImapResponse& response) {
        if (response.status != "FETCH" || response.data.isEmpty())
            return;
        const TImapValue& fetched = response.data.first();
        const quint32 uid = UidOf(fetched.After("UID"));
        if (uid == 0 || !fetched.After("BODY[HEADER]"))
            return; // news of a message's flags, not a row
        // Literals were taken aside by the handler above; a quoted string stays in its value.
        const TImapValue* headerValue = fetched.After("BODY[HEADER]");
        const TImapValue* textValue = fetched.After("BODY[TEXT]<0>");
        const QByteArray headerBlock = headerValue->taken ? std::exchange(header, {}) : headerValue->text;
        const QByteArray textBlock = !textValue ? QByteArray() : textValue->taken ? std::exchange(text, {}) : textValue->text;
        if (failure || number >= count)
            return; // the rest is read and dropped: the session stays in step
        ++number;
        try {
            if (before)
                before(number);
            m_uids.append(uid);
            m_sizes.append(fetched.After("RFC822.SIZE") ? fetched.After("RFC822.SIZE")->text.toLongLong() : 0);
            TakeSummary(fetched, headerBlock, textBlock, textBytes);
            if (each)
                each(number);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    if (reply.status != "OK")
        throw Exception("The server did not list the messages.\n\nThe server said: " + reply.line);
    ReportStatus(1, "Summaries Retrieved");
}

void TImapSession::RetrieveMessage(int number)
{
    if (m_sessionBusy)
        return;
    m_sessionBusy = true;
    auto busy = qScopeGuard([this] { m_sessionBusy = false; });
    EnsureConnected();
    const quint32 uid = Uid(number);
    if (uid == 0)
        throw Exception("Message " + QByteArray::number(number) + " is not in this session's list");
    PartMode = TPartMode::Header;
    TAttachmentFolder folder(AttachFilePath);
    m_mailMessage = TMailMessage{};
    const TSweepStep step{number, false, m_sizes.value(number - 1)};
    const qint64 limit = FetchLimit(step);
    bool fetched = false;
    std::exception_ptr failure;
    m_reader.OnLiteral = [&](const QByteArray& key, qint64, qint64 size, const QList<TImapValue>& before) {
        if (key != "BODY[]")
            return false;
        const quint32 from = UidOf(TImapValue{TImapValue::Kind::List, {}, before}.After("UID"));
        if ((from != 0 && from != uid) || fetched)
            return true; // not this message: dropped
        if (size > limit)
            m_reader.RefuseLiteral(size, limit, "message " + QByteArray::number(number));
        fetched = true;
        LiteralLines lines(m_reader);
        TMessageParser parser(lines, m_mailMessage, m_decoder, folder,
                              [this](const char* status) { ReportStatus(1, status); });
        try {
            parser.Parse();
        } catch (const ESockError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        PartMode = parser.PartMode;
        return true;
    };
    auto restore = qScopeGuard([this] { m_reader.OnLiteral = nullptr; });
    const TImapResponse reply = Execute("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[])");
    if (failure)
        std::rethrow_exception(failure);
    if (reply.status != "OK")
        throw Exception("The server did not send the message." + ("\n\nThe server said: " + reply.line));
    if (!fetched)
        throw Exception("The message is no longer on the server (another mail program may have removed it).");
    ReportStatus(1, "Message Retrieved");
}

#include "data/summaryrow.h"

#include "data/screentext.h"
#include "transport/pop3reply.h"
#include "transport/pop3session.h"

#include <algorithm>

QByteArray PriorityText(const THeaderList& header)
{
    QByteArray priority = header.FieldValue("X-Priority");
    if (priority == " 1" || priority == " 3" || priority == " 5") {
        const QByteArray ms = header.FieldValue("X-MSMail-Priority");
        if (!ms.isEmpty()) {
            // Leading blanks and control characters go; the end stays as received.
            qsizetype start = 0;
            while (start < ms.size() && static_cast<unsigned char>(ms[start]) <= ' ')
                ++start;
            priority += " (" + ms.mid(start) + ")";
        }
    } else if (priority.isEmpty()) {
        static const QByteArray normal = " 3 (Normal)"; // most mail: one text for every row
        priority = normal;
    }
    return priority;
}

namespace {

// A header field for a list cell. One longer than the cell is decoded first and kept
// as UTF-8 text, which the table cuts on a character boundary: a raw cut would split
// an encoded word and show its base64.
void SetCell(TMemTable& table, const char* name, const QByteArray& raw)
{
    auto field = table.FieldByName(name);
    const int size = field.Def().Size;
    if (size <= 0 || raw.size() <= size || !raw.contains("=?"))
        field.SetAsSharedString(raw); // no copy where it fits whole
    else
        field.SetAsString(OneLine(ScreenText(raw)).toUtf8());
}

} // namespace

void FillMessageRow(TMemTable& table, const TSummary& summary, int number)
{
    table.Append();
    SetCell(table, "MM_From", summary.From);
    SetCell(table, "MM_Subj", summary.Subject);
    table.FieldByName("MM_Bytes").SetAsInteger(summary.Bytes);
    if (auto header = table.FindField("MM_Header"); header.IsValid()) {
        // One allocation and a copy per line: thousands of rows are filled at once.
        qsizetype size = 0;
        for (const QByteArray& line : summary.Header)
            size += line.size() + 2;
        QByteArray text(size, Qt::Uninitialized);
        char* at = text.data();
        for (const QByteArray& line : summary.Header) {
            if (!line.isEmpty())
                at = std::copy(line.cbegin(), line.cend(), at);
            *at++ = '\r';
            *at++ = '\n';
        }
        header.SetAsSharedString(text);
    }
    table.FieldByName("MM_DT").SetAsSharedString(summary.Header.FieldValue("Date"));
    table.FieldByName("MM_Priority").SetAsSharedString(PriorityText(summary.Header));
    table.FieldByName("MM_Number").SetAsInteger(number);
    if (auto deleted = table.FindField("Deleted"); deleted.IsValid())
        deleted.SetAsBoolean(false);
    table.FieldByName("KOI").SetAsBoolean(false);
    if (table.State() != TDataSetState::dsBrowse)
        table.Post();
}

void FillMessageTable(TPop3Session& session, TMemTable& table, const std::function<void(int)>& progress)
{
    const int count = session.MessageCount();
    if (session.Pipelining()) {
        // The pairs of messages ahead are on the wire while each reply is read.
        session.RetrieveSummaries(count, progress,
                                  [&](int number) { FillMessageRow(table, session.Summary(), number); });
        return;
    }
    for (int number = 1; number <= count; ++number) {
        if (progress)
            progress(number);
        session.RetrieveSummary(number);
        FillMessageRow(table, session.Summary(), number);
    }
}

#include "data/summaryrow.h"

#include "data/screentext.h"
#include "transport/pop3reply.h"
#include "transport/mailbox.h"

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
void SetCell(TMemTable::TField field, const QByteArray& raw)
{
    const int size = field.Def().Size;
    if (size <= 0 || raw.size() <= size || !raw.contains("=?"))
        field.SetAsSharedString(raw); // no copy where it fits whole
    else
        field.SetAsString(OneLine(ScreenText(raw)).toUtf8());
}

// The fields a summary fills, looked up once for a whole fill: MemoryData has all of
// them, MailTable no header and no deletion mark.
struct TSummaryFields {
    explicit TSummaryFields(const TMemTable& table)
        : from(Required(table, "MM_From")), subject(Required(table, "MM_Subj")), bytes(Required(table, "MM_Bytes")),
          header(table.FieldNo("MM_Header")), date(Required(table, "MM_DT")),
          priority(Required(table, "MM_Priority")), number(Required(table, "MM_Number")),
          deleted(table.FieldNo("Deleted")), koi(Required(table, "KOI")), read(table.FieldNo("MM_Read"))
    {
    }
    static int Required(const TMemTable& table, const char* name)
    {
        const int fieldNo = table.FieldNo(name);
        if (fieldNo < 0)
            throw EDatabaseError("Field '" + QByteArray(name) + "' not found");
        return fieldNo;
    }
    int from, subject, bytes, header, date, priority, number, deleted, koi, read;
};

void FillRow(TMemTable& table, const TSummaryFields& fields, const TSummary& summary, int number)
{
    table.Append();
    SetCell(table.Field(fields.from), summary.From);
    SetCell(table.Field(fields.subject), summary.Subject);
    table.Field(fields.bytes).SetAsInteger(summary.Bytes);
    if (fields.header >= 0) {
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
        table.Field(fields.header).SetAsSharedString(text);
    }
    table.Field(fields.date).SetAsSharedString(summary.Header.FieldValue("Date"));
    table.Field(fields.priority).SetAsSharedString(PriorityText(summary.Header));
    table.Field(fields.number).SetAsInteger(number);
    if (fields.deleted >= 0)
        table.Field(fields.deleted).SetAsBoolean(false);
    table.Field(fields.koi).SetAsBoolean(false);
    if (fields.read >= 0)
        table.Field(fields.read).SetAsBoolean(summary.Seen);
    if (table.State() != TDataSetState::dsBrowse)
        table.Post();
}

} // namespace

void FillMessageRow(TMemTable& table, const TSummary& summary, int number)
{
    FillRow(table, TSummaryFields(table), summary, number);
}

void FillMessageTable(TMailbox& session, TMemTable& table, const std::function<void(int)>& progress)
{
    const int count = session.MessageCount();
    const TSummaryFields fields(table);
    session.RetrieveSummaries(count, progress,
                              [&](int number) { FillRow(table, fields, session.Summary(), number); });
}

#include "sweeper/reply.h"

#include "data/memtable.h"
#include "data/screentext.h"

QUrl ReplyUrl(const TMemTable& list, int row)
{
    // The field's value as stored keeps the blank after its colon: no part of the address.
    const QString from = ScreenText(list.ValueAt(row, list.FieldNo("MM_From"))).trimmed();
    const QString subject = QStringLiteral("Re:") + ScreenText(list.ValueAt(row, list.FieldNo("MM_Subj")));
    const QByteArray url = "mailto:" + QUrl::toPercentEncoding(from, "@") + "?subject="
                           + QUrl::toPercentEncoding(subject);
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

#include "transport/headerlist.h"

namespace {

bool SameTextAscii(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

QByteArray THeaderList::FieldValue(QByteArrayView name) const
{
    for (const QByteArray& line : *this) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        if (SameTextAscii(QByteArrayView(line).first(colon), name))
            return line.mid(colon + 1);
    }
    return {};
}

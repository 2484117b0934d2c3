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

// A continuation line of a folded field.
bool Continues(const QByteArray& line)
{
    return !line.isEmpty() && (line.front() == ' ' || line.front() == '\t');
}

} // namespace

QByteArray THeaderList::FieldValue(QByteArrayView name) const
{
    for (qsizetype i = 0; i < size(); ++i) {
        const QByteArray& line = at(i);
        if (line.isEmpty())
            break; // the end of the header block
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || Continues(line) || !SameTextAscii(QByteArrayView(line).first(colon), name))
            continue;
        QByteArray value = line.mid(colon + 1);
        while (i + 1 < size() && Continues(at(i + 1)))
            value += at(++i);
        return value;
    }
    return {};
}

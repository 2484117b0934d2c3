#include "transport/headerlist.h"

#include <algorithm>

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
    if (name.isEmpty() || name.contains(':'))
        return {};
    for (qsizetype i = 0; i < size(); ++i) {
        const QByteArray& line = at(i);
        if (line.isEmpty())
            break; // the end of the header block
        // The name and then the first colon: no search along the line is needed, and
        // most lines differ in their first byte already.
        const qsizetype colon = name.size();
        if (line.size() <= colon || line[colon] != ':' || Continues(line)
            || !SameTextAscii(QByteArrayView(line).first(colon), name))
            continue;
        qsizetype end = i + 1;
        qsizetype length = line.size() - colon - 1;
        while (end < size() && Continues(at(end)))
            length += at(end++).size();
        if (end == i + 1)
            return line.mid(colon + 1);
        // Folded: sized once, then copied line by line.
        QByteArray value(length, Qt::Uninitialized);
        char* to = std::copy(line.cbegin() + colon + 1, line.cend(), value.data());
        for (qsizetype more = i + 1; more < end; ++more)
            to = std::copy(at(more).cbegin(), at(more).cend(), to);
        return value;
    }
    return {};
}

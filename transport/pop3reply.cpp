#include "transport/pop3reply.h"

namespace pop3 {

QByteArrayView NthField(QByteArrayView text, char separator, int n)
{
    qsizetype start = 0;
    for (int field = 1; field < n; ++field) {
        const qsizetype next = text.indexOf(separator, start);
        if (next < 0)
            return {};
        start = next + 1;
    }
    const qsizetype end = text.indexOf(separator, start);
    return text.sliced(start, (end < 0 ? text.size() : end) - start);
}

bool IsPositive(QByteArrayView reply)
{
    return NthField(reply, ' ', 1).contains(QByteArrayView("+OK"));
}

bool IsExactlyPositive(QByteArrayView reply)
{
    // Without the terminator: a reply of "+OK" alone (RFC 1939 allows it, and some
    // servers answer every command so) is a success too.
    return NthField(WithoutTerminator(reply), ' ', 1) == QByteArrayView("+OK");
}

QByteArrayView WithoutTerminator(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && static_cast<unsigned char>(text.front()) <= ' ')
        text = text.sliced(1);
    while (!text.isEmpty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.chop(1);
    return text;
}

} // namespace pop3

#include "data/headerblock.h"

#include <cstring>

namespace {

// Where the header block of a message ends: after its first "\n\n" or "\r\n\r\n",
// whichever comes first; the message's size when it has neither. Walks the line feeds
// (memchr) instead of searching the message twice.
qsizetype HeaderBlockEnd(QByteArrayView message)
{
    const char* data = message.data();
    const qsizetype size = message.size();
    for (qsizetype at = 0; at < size;) {
        const void* found = std::memchr(data + at, '\n', size_t(size - at));
        if (!found)
            break;
        const qsizetype feed = static_cast<const char*>(found) - data;
        if (feed + 1 < size && data[feed + 1] == '\n')
            return feed + 2;
        if (feed >= 1 && data[feed - 1] == '\r' && feed + 2 < size && data[feed + 1] == '\r' && data[feed + 2] == '\n')
            return feed + 3;
        at = feed + 1;
    }
    return size;
}

} // namespace

QByteArray HeaderBlockOf(const QByteArray& message)
{
    return message.left(HeaderBlockEnd(message));
}

QList<QByteArray> FirstBodyLines(const QByteArray& message, int count)
{
    QList<QByteArray> lines;
    if (count <= 0)
        return lines;
    qsizetype at = HeaderBlockEnd(message);
    while (lines.size() < count && at < message.size()) {
        qsizetype end = message.indexOf('\n', at);
        if (end < 0)
            end = message.size();
        QByteArray line = message.mid(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        at = end + 1;
    }
    return lines;
}

QList<QByteArray> SummaryBodyLines(const QByteArray& summary)
{
    QList<QByteArray> lines = FirstBodyLines(summary, 51);
    if (!lines.isEmpty() && lines.last() == ".")
        lines.removeLast();
    while (!lines.isEmpty() && lines.last().isEmpty() && lines.size() > 50)
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.startsWith(".."))
            line.remove(0, 1);
    }
    return lines.mid(0, 50);
}

// libFuzzer target: arbitrary bytes as a message's header block, through everything
// that turns header bytes into screen text and sort keys: unfolding and field
// lookup, encoded words and charsets, dates, MIME parameters, the body text decoder,
// and the learned filter's tokens.
#include "data/mimetext.h"
#include "data/screentext.h"
#include "data/sortkeys.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "transport/headerlist.h"
#include "transport/mimeheader.h"

#include <QSet>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    THeaderList header;
    for (const QByteArrayView line : bytes.toByteArray().split('\n'))
        header.append(line.endsWith('\r') ? line.chopped(1).toByteArray() : line.toByteArray());
    for (const char* name : {"Subject", "From", "Date", "Content-Type", "Message-ID"}) {
        const QByteArray value = header.FieldValue(name);
        const QString shown = ScreenText(value);
        for (const QChar ch : shown) {
            const char16_t u = ch.unicode();
            if ((u < 0x20 && u != '\t' && u != '\r' && u != '\n') || (u >= 0x7f && u < 0xa0))
                abort(); // a control character reached the screen
        }
        // What a one-line place shows (a list cell, a notification line) holds no
        // line break of any kind.
        for (const QChar ch : OneLine(shown)) {
            const char16_t u = ch.unicode();
            if (u == '\r' || u == '\n' || u == '\v' || u == '\f' || u == 0x85 || u == 0x2028 || u == 0x2029)
                abort();
        }
        if (QString::fromUtf8(sortkeys::ShownText(value)).contains(QLatin1Char('\n')))
            abort(); // nor does a sort key
        (void)sortkeys::DateTime(value);
    }
    (void)ScreenText(bytes);
    const QList<QByteArray> lines = bytes.toByteArray().split('\n');
    (void)DecodeBodyText(lines, lines.size(), header.FieldValue("Content-Type"),
                         header.FieldValue("Content-Transfer-Encoding"));
    (void)ParseMimeValue(header.FieldValue("Content-Type"));
    // The tokens: each one once, none empty, never more than the bound.
    const QList<QByteArray> tokens = SpamTokens(bytes.toByteArray(), SummaryBodyLines(bytes.toByteArray()));
    QSet<quint64> seen;
    for (const QByteArray& token : tokens) {
        if (token.isEmpty() || seen.contains(SpamTokenHash(token)))
            abort();
        seen.insert(SpamTokenHash(token));
    }
    if (tokens.size() > 600)
        abort();
    return 0;
}

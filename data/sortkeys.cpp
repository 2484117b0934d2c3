#include "data/gmimeinit.h"

#include "data/sortkeys.h"

#include "data/screentext.h"

#include <QRegularExpression>

namespace sortkeys {

QByteArray ShownText(QByteArrayView stored)
{
    // Printable ASCII without encoded words shows as it stands: folding it is lower-casing.
    bool ascii = !stored.contains("=?");
    for (qsizetype i = 0; ascii && i < stored.size(); ++i) {
        const auto b = static_cast<unsigned char>(stored[i]);
        ascii = b >= 0x20 && b < 0x7f;
    }
    if (ascii)
        return stored.trimmed().toByteArray().toLower();
    return OneLine(ScreenText(stored)).trimmed().toCaseFolded().toUtf8();
}

namespace {

// Legacy forms of a date that GMime misreads, written as RFC 5322 has them: a zone
// without a blank before it ("14:58:26+0800") and a time with dots ("13.47.26").
QByteArray NormalizedDate(const QByteArray& text)
{
    static const QRegularExpression dottedTime(QStringLiteral("(\\d{4}\\s+)(\\d{1,2})\\.(\\d{2})\\.(\\d{2})\\b"));
    static const QRegularExpression dottedShortTime(QStringLiteral("(\\d{4}\\s+)(\\d{1,2})\\.(\\d{2})\\b"));
    static const QRegularExpression gluedZone(QStringLiteral("(\\d{1,2}:\\d{2}(?::\\d{2})?)([+-]\\d{4})\\b"));
    QString date = QString::fromLatin1(text);
    date.replace(dottedTime, QStringLiteral("\\1\\2:\\3:\\4"));
    date.replace(dottedShortTime, QStringLiteral("\\1\\2:\\3"));
    date.replace(gluedZone, QStringLiteral("\\1 \\2"));
    return date.toLatin1();
}

} // namespace

QByteArray DateTime(QByteArrayView stored)
{
    EnsureGMime();
    const QByteArray text = NormalizedDate(stored.trimmed().toByteArray()); // NUL-terminated for GMime
    if (text.isEmpty())
        return {};
    GDateTime* date = g_mime_utils_header_decode_date(text.constData());
    if (!date)
        return {};
    const quint64 seconds = quint64(g_date_time_to_unix(date)) ^ (quint64(1) << 63); // signed order as unsigned
    g_date_time_unref(date);
    QByteArray key(8, '\0');
    for (int i = 0; i < 8; ++i)
        key[i] = char((seconds >> (56 - 8 * i)) & 0xff);
    return key;
}

} // namespace sortkeys

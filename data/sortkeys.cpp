#include "data/gmimeinit.h"

#include "data/sortkeys.h"

#include "data/screentext.h"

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
    return ScreenText(stored).trimmed().toCaseFolded().toUtf8();
}

QByteArray DateTime(QByteArrayView stored)
{
    EnsureGMime();
    const QByteArray text = stored.trimmed().toByteArray(); // NUL-terminated for GMime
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

/*
 * Converts mailbox names between the QString shown to users and the modified UTF-7 bytes sent to
 * the server: printable ASCII passes through with "&" doubled as "&-", and each run of other
 * characters becomes one base64 block of big-endian UTF-16.
 */
#include "imap/mailboxname.h"

namespace imap {

namespace {

// Example: "é" (U+00E9) gives the bytes 00 E9 and the base64 "AOk", so the result is "&AOk-".
QByteArray EncodeRun(const QString& run)
{
    QByteArray utf16;
    for (const QChar c : run) {
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xff);
    }
    QByteArray base64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
    // DecodeMailboxName turns the comma back into a slash before decoding.
    base64.replace('/', ',');
    return '&' + base64 + '-';
}

} // namespace

QByteArray EncodeMailboxName(const QString& name)
{
    QByteArray out;
    QString run;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u <= 0x7e) {
            if (!run.isEmpty()) {
                out += EncodeRun(run);
                run.clear();
            }
            out += u == '&' ? QByteArray("&-") : QByteArray(1, char(u));
        } else {
            run += c;
        }
    }
    // A run at the end of the name has no printable character after it to flush it.
    if (!run.isEmpty())
        out += EncodeRun(run);
    return out;
}

QString DecodeMailboxName(const QByteArray& name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c != '&') {
            out += QLatin1Char(c);
            continue;
        }
        const qsizetype end = name.indexOf('-', i + 1);
        // With no closing dash, the whole input is returned as UTF-8 rather than partly decoded.
        if (end < 0)
            return QString::fromUtf8(name);
        if (end == i + 1) {
            out += QLatin1Char('&');
        } else {
            QByteArray base64 = name.mid(i + 1, end - i - 1);
            base64.replace(',', '/');
            const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            // An odd byte count cannot be whole UTF-16 units.
            if (!decoded || decoded.decoded.size() % 2 != 0)
                return QString::fromUtf8(name);
            for (qsizetype k = 0; k + 1 < decoded.decoded.size(); k += 2)
                out += QChar(char16_t((uchar(decoded.decoded[k]) << 8) | uchar(decoded.decoded[k + 1])));
        }
        i = end;
    }
    return out;
}

} // namespace imap

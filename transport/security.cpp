/*
 * Converts a stored number to its TSecurity choice and picks that choice's default port. It also
 * builds the certificate-rejection exception, whose text lists each reason on its own line and
 * ends with the fingerprint in the form FormatFingerprint gives.
 */
#include "transport/security.h"

TSecurity SecurityFromNumber(int number)
{
    switch (number) {
    case int(TSecurity::StartTls):
        return TSecurity::StartTls;
    case int(TSecurity::Tls):
        return TSecurity::Tls;
    default:
        return TSecurity::None;
    }
}

int DefaultPortFor(TSecurity security)
{
    return security == TSecurity::Tls ? 995 : 110;
}

namespace {

QByteArray RejectionText(const QStringList& reasons, const QByteArray& fingerprint)
{
    return "The server's certificate is not trusted:\n" + reasons.join(QLatin1Char('\n')).toUtf8()
           + "\nSHA-256 fingerprint: " + FormatFingerprint(fingerprint).toLatin1();
}

} // namespace

ECertificateRejected::ECertificateRejected(QStringList reasons, QByteArray fingerprint)
    : ESockError(RejectionText(reasons, fingerprint)), Reasons(std::move(reasons)), Fingerprint(std::move(fingerprint))
{
}

QString FormatFingerprint(const QByteArray& hex)
{
    QString text;
    // Walks the hex two characters at a time, so "ab01" becomes "AB:01"; an odd last character
    // stands alone.
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        if (i > 0)
            text += QLatin1Char(':');
        text += QString::fromLatin1(hex.mid(i, 2)).toUpper();
    }
    return text;
}

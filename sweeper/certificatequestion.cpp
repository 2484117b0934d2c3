/*
 * Builds the text of the question shown when a server's certificate fails verification. The
 * opening names the host and is worded differently when the account had trusted another
 * certificate. One indented line follows per reason, then the formatted fingerprint and the trust
 * question.
 */
#include "sweeper/certificatequestion.h"

#include "transport/security.h"

QString CertificateQuestion(const QString& host, bool changed, const QStringList& reasons,
                            const QByteArray& fingerprint)
{
    QString text = changed ? QStringLiteral("The certificate of %1 has changed since you trusted it, and the new "
                                            "one cannot be verified:")
                                 .arg(host)
                           : QStringLiteral("The certificate of %1 cannot be verified:").arg(host);
    for (const QString& reason : reasons)
        text += QStringLiteral("\n  - ") + reason;
    text += QStringLiteral("\n\nSHA-256 fingerprint:\n%1\n\nCompare it with the one your provider publishes. "
                           "Trust this certificate for this account?")
                .arg(FormatFingerprint(fingerprint));
    return text;
}

#pragma once

#include "transport/sockerror.h"

#include <QByteArray>
#include <QStringList>

// How a connection is protected. The numbers are stored with each account and
// published to the checker: never renumber them.
enum class TSecurity {
    None = 0,     // clear text
    StartTls = 1, // STLS (RFC 2595) on the ordinary port, before the log-in
    Tls = 2,      // TLS from the first byte (POP3S, RFC 8314)
};

// The stored number as a choice; anything unknown is read as None, as accounts
// written before the choice existed are.
TSecurity SecurityFromNumber(int number);
// The port an account with this choice starts at: 995 for TLS, else 110.
int DefaultPortFor(TSecurity security);

// The server's certificate failed verification and is not the one trusted for the
// account. The connection is closed already.
class ECertificateRejected : public ESockError {
public:
    ECertificateRejected(QStringList reasons, QByteArray fingerprint);
    QStringList Reasons;    // why the system's trust refused it, one per line
    QByteArray Fingerprint; // SHA-256 of the certificate, lower-case hex
};

// "AB:CD:..." for a hex fingerprint.
QString FormatFingerprint(const QByteArray& hex);

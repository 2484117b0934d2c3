#pragma once

#include <QByteArray>
#include <QString>

// What the first Authentication-Results field of a header block says (RFC 8601): who
// wrote it, and whether the sender's domain failed its checks.
struct TAuthResults {
    QString authservId; // lowered; empty when the block holds no such field
    bool dmarcFailed = false;
    bool spfFailed = false;
    bool dkimFailed = false; // a signature failed and none passed
    // DMARC failed, or SPF and DKIM both did.
    bool Forged() const { return dmarcFailed || (spfFailed && dkimFailed); }
    // "DMARC failed", "SPF and DKIM failed"; empty when not Forged.
    QString FailureText() const;
};

// Reads the value of an Authentication-Results field: comments, quoted strings and
// any number of results.
TAuthResults ParseAuthResults(const QByteArray& value);
// The first Authentication-Results field of the header block, read.
TAuthResults FirstAuthResults(QByteArrayView headerBlock);
// Whether a field written by authservId is believed for mail of the server host: the
// same name, or both in the same domain below the host's own parent, which is not a
// public suffix as far as can be told without a list (see the .cpp).
bool TrustedAuthServ(const QString& authservId, const QString& host);

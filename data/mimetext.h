#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The text of a retrieved message's body as a mail reader shows it: the transfer
// encoding (quoted-printable, base64) undone and the declared charset decoded.
struct TBodyText {
    // Text in a charset the message declares (other than US-ASCII), decoded: Text
    // holds it. Otherwise Bytes holds the decoded bytes, which the Windows / KOI8-R
    // switch of the viewer converts.
    bool Decoded = false;
    QByteArray Bytes;
    QString Text;
    bool Html = false; // the body part is text/html
};

// Decodes the first textLines lines of body (one part, written with contentType and
// transferEncoding as its header gives them); lines after them are appended as they
// stand. Lines are joined with LF.
TBodyText DecodeBodyText(const QList<QByteArray>& body, qsizetype textLines, const QByteArray& contentType,
                         const QByteArray& transferEncoding);

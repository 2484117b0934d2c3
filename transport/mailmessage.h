#pragma once

#include "transport/headerlist.h"

#include <QByteArray>
#include <QList>

// A retrieved message: its header lines, the text of its body (or of its first
// part) with one entry per extracted file, and the names of the extracted files.
struct TMailMessage {
    THeaderList Header;           // ends with the empty line that closes the block
    QList<QByteArray> Body;       // lines without CR LF
    QList<QByteArray> Attachments; // file names inside the attachment folder, in order
    QByteArray Subject;           // after "Subject:", its blank kept
    QByteArray From;              // after "From: "
    QByteArray MessageId;         // after "Message-ID: "
    // How the body text (the first BodyTextLines lines of Body) is written: its part's
    // Content-Type and Content-Transfer-Encoding as they stand (the encoding empty
    // when the lines are decoded already). The lines after them name extracted files.
    QByteArray BodyContentType;
    QByteArray BodyTransferEncoding;
    qsizetype BodyTextLines = 0;
};

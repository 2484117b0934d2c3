#pragma once

#include "transport/headerlist.h"

#include <QByteArray>

// The header block and size of one waiting message.
struct TSummary {
    QByteArray Subject;    // after "Subject:", its leading blank kept
    QByteArray From;       // after "From:", its leading blank kept
    QByteArray MessageId;  // after "Message-ID: ", at most 256 bytes
    int Bytes = 0;         // size from LIST
    bool Seen = false;     // IMAP's \Seen flag: read elsewhere already (POP3 has none)
    THeaderList Header;    // every line after the TOP status line, "." included
};

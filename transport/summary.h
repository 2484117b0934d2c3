#pragma once

#include "transport/headerlist.h"

#include <QByteArray>

// The header block and size of one waiting message.
struct TSummary {
    QByteArray Subject;    // after "Subject:", its leading blank kept
    QByteArray From;       // after "From:", its leading blank kept
    QByteArray MessageId;  // after "Message-ID: ", at most 256 bytes
    int Bytes = 0;         // size from LIST
    bool Seen = false;     // read already by another mail program (IMAP's \Seen); POP3 does not say
    THeaderList Header;    // every line after the TOP status line, "." included
};

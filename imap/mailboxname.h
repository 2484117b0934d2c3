#pragma once

#include <QByteArray>
#include <QString>

// Mailbox names as IMAP carries them: modified UTF-7 (RFC 3501 section 5.1.3).
namespace imap {

// The name as the server expects it: printable ASCII as it stands ("&" as "&-"), every
// other run of characters as "&" base64 of its UTF-16 with "," for "/" "-".
QByteArray EncodeMailboxName(const QString& name);
// The name to show. A name that is not valid modified UTF-7 is shown as it stands.
QString DecodeMailboxName(const QByteArray& name);

} // namespace imap

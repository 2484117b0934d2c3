#pragma once

#include <QByteArray>
#include <QString>

// A token as the Why names it, in the words of someone reading mail: "the subject has
// 'viagra'", "sent through 4 relays", "the Message-ID does not come from the sender's
// domain". Text that came from the mail (a word, a domain) is quoted, on one line. The
// probability (the token's, above 0.5 spam-like) lets the words lean: "mail from the
// domain 'example.com' was spam before" or "… was wanted before".
QString ReadableToken(const QByteArray& token, double probability);
// The same without a lean.
QString ReadableToken(const QByteArray& token);

/*
 * Creates the mail session for a protocol, unless a maker has been set, in which case the maker
 * creates it. The maker is kept in a function-local static. A protocol other than IMAP, even a
 * value outside the enum, gets a POP3 session.
 */
#include "sessions/mailboxes.h"

#include "imap/imapsession.h"
#include "pop3/pop3session.h"

TMailbox* NewMailbox(TMailProtocol protocol, QObject* owner)
{
    if (MailboxMaker())
        return MailboxMaker()(protocol, owner);
    switch (protocol) {
    case TMailProtocol::Imap:
        return new TImapSession(owner);
    case TMailProtocol::Pop3:
        break;
    }
    return new TPop3Session(owner);
}

namespace {

TMailboxMaker& Maker()
{
    static TMailboxMaker maker;
    return maker;
}

} // namespace

void SetMailboxMaker(TMailboxMaker maker)
{
    Maker() = std::move(maker);
}

const TMailboxMaker& MailboxMaker()
{
    return Maker();
}

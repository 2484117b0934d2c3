#include "sessions/mailboxes.h"

#include "imap/imapsession.h"
#include "pop3/pop3session.h"

TMailbox* NewMailbox(TMailProtocol protocol, QObject* owner)
{
    switch (protocol) {
    case TMailProtocol::Imap:
        return new TImapSession(owner);
    case TMailProtocol::Pop3:
        break;
    }
    return new TPop3Session(owner);
}

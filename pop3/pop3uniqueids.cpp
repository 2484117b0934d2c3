/*
 * Reads the server's UIDL listing into a map from message number to unique id, each id trimmed and
 * cut to 70 bytes. If the server refuses the command, the map comes back empty.
 */
#include "platform/exception.h"
#include "transport/pop3reply.h"
#include "pop3/pop3session.h"

QHash<int, QByteArray> TPop3Session::UniqueIds()
{
    QHash<int, QByteArray> ids;
    if (!pop3::IsPositive(Transaction("UIDL")))
        return ids;
    for (int lines = 0;; ++lines) {
        const QByteArray line = pop3::WithoutTerminator(ReadLnView()).toByteArray();
        // A lone dot ends the listing, and the line cap stops a reply that never ends.
        if (line == "." || lines > 10000000)
            break;
        int n = 0;
        // A line whose number does not parse is skipped, and a repeated number replaces the
        // earlier id.
        if (platform::ParseInteger(pop3::NthField(line, ' ', 1), n, false))
            ids.insert(n, pop3::Trimmed(pop3::NthField(line, ' ', 2)).toByteArray().left(70));
    }
    return ids;
}

#pragma once

#include "transport/mailbox.h"

// A new session of the protocol: the one place that knows every protocol there is.
TMailbox* NewMailbox(TMailProtocol protocol, QObject* owner = nullptr);

// Tests: NewMailbox asks maker for every session instead (one that records which
// protocol was asked for); an empty one makes the real sessions again.
using TMailboxMaker = std::function<TMailbox*(TMailProtocol protocol, QObject* owner)>;
void SetMailboxMaker(TMailboxMaker maker);
const TMailboxMaker& MailboxMaker();

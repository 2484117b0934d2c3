#pragma once

#include "transport/mailbox.h"

// A new session of the protocol: the one place that knows every protocol there is.
TMailbox* NewMailbox(TMailProtocol protocol, QObject* owner = nullptr);

#pragma once

// Sessions made while it lives are POP3 (the protocol the scripted server speaks),
// and the protocol each was asked for is noted: which session the code above the
// mailbox interface chose.
#include "pop3/pop3session.h"
#include "sessions/mailboxes.h"

#include <QList>

class RecordingMaker {
public:
    RecordingMaker()
    {
        SetMailboxMaker([this](TMailProtocol protocol, QObject* owner) -> TMailbox* {
            asked << protocol;
            return new TPop3Session(owner);
        });
    }
    ~RecordingMaker() { SetMailboxMaker({}); }
    RecordingMaker(const RecordingMaker&) = delete;
    RecordingMaker& operator=(const RecordingMaker&) = delete;

    QList<TMailProtocol> asked;
};

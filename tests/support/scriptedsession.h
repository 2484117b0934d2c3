#pragma once

#include "tests/support/fakepop3server.h"
#include "transport/mailbox.h"

// Aims a session at a scripted server on 127.0.0.1 with the user's name and password,
// and a time-out that ends a test whose script waits for nothing.
inline void AimAt(TMailbox& session, const FakePop3Server& server, const QByteArray& user,
                  const QByteArray& password)
{
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.TimeOut = 5000;
    session.UserID = user;
    session.Password = password;
}

#pragma once

#include <QByteArray>
#include <QHash>

class TPop3Session;

// The server's unique ids of the waiting messages (UIDL without an argument): message
// number -> id, at most 70 characters each. Empty where the server has no UIDL.
QHash<int, QByteArray> UniqueIds(TPop3Session& session);

#pragma once

#include "transport/mailbox.h"

#include <QStringList>

// The folders of the mailbox session is aimed at (its settings set, not connected): a
// look-only session logs in, lists them and logs out, within timeOutMs in all. A
// failure raises its exception with the session closed.
QStringList ServerFolders(TMailbox& session, int timeOutMs = 30000);

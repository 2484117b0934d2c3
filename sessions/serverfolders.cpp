/*
 * Lists a mailbox's folders with a look-only session, under one deadline that covers the whole
 * visit.
 */
#include "sessions/serverfolders.h"

QStringList ServerFolders(TMailbox& session, int timeOutMs)
{
    session.ReadOnly = true;
    session.Deadline = QDeadlineTimer(timeOutMs);
    // A zero, negative or longer per-command time-out is lowered so that no single wait outlasts
    // the total: 60000 with a timeOutMs of 30000 becomes 30000.
    if (session.TimeOut <= 0 || session.TimeOut > timeOutMs)
        session.TimeOut = timeOutMs;
    QStringList folders;
    try {
        session.Connect();
        if (session.Connected())
            folders = session.FolderNames();
        session.Disconnect();
    } catch (...) {
        session.QuitAfterFailure();
        throw;
    }
    return folders;
}

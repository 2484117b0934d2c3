// Waiting for news in an open session (RFC 2177 IDLE), and the folder names for the
// account dialog.
#include "imap/imapsession.h"

#include <QDeadlineTimer>
#include <QScopeGuard>

#include <algorithm>

QStringList TImapSession::FolderNames()
{
    QStringList names;
    for (const TFolder& folder : ListFolders()) {
        if (folder.selectable)
            names << folder.displayName;
    }
    return names;
}

bool TImapSession::WaitForNews(int ms)
{
    if (m_sessionBusy || !CanWaitForNews())
        return false;
    m_sessionBusy = true;
    auto busy = qScopeGuard([this] { m_sessionBusy = false; });
    EnsureConnected();
    // News is a message more than when the wait began, or one gone; flags changed by
    // another program are not.
    const qint64 existsBefore = m_exists;
    bool news = false;
    auto note = [&](const TImapResponse& response) {
        if (response.kind != TImapResponse::Kind::Untagged)
            return;
        if ((response.status == "EXISTS" && response.number > existsBefore) || response.status == "EXPUNGE")
            news = true;
    };
    const QByteArray tag = SendLine("IDLE");
    for (;;) {
        const TImapResponse response = ReadResponse();
        if (response.kind == TImapResponse::Kind::Continuation)
            break;
        if (response.kind == TImapResponse::Kind::Tagged && response.tag == tag) {
            if (response.status != "OK")
                throw Exception(response.line);
            return news;
        }
        note(response);
    }
    // Quiet spells are no time-out here: the server speaks only when something changes.
    const QDeadlineTimer until(std::max(ms, 0));
    while (!news) {
        const qint64 left = until.remainingTime();
        if (left <= 0 || !WaitForData(int(std::min<qint64>(left, ms))))
            break;
        const TImapResponse response = ReadResponse();
        if (response.kind == TImapResponse::Kind::Tagged && response.tag == tag) {
            if (response.status != "OK")
                throw Exception(response.line);
            return news; // the server ended the wait itself
        }
        note(response);
    }
    Writeln("DONE");
    const TImapResponse end = WaitFor(tag, note);
    if (end.status != "OK")
        throw Exception(end.line);
    return news;
}

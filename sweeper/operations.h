#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class TMemTable;
class TPop3Session;
struct TMailMessage;

// The server operations the session controller runs, one small class each: it sends
// its commands, reads their replies and reports one result. A failure (a refused
// command, a lost connection, a time-out) is an exception; a stop asked for between
// two messages is a result.

// Connect's second half: TOP 0 of every waiting message into the list.
class TFillOperation {
public:
    TFillOperation(TPop3Session& session, TMemTable& list) : m_session(session), m_list(list) {}

    // stop is asked before each message; shown is called at most ten times a second
    // and at the last message with (messages so far, all messages), so the list can
    // show its new rows in batches. False when stopped.
    bool Run(const std::function<bool()>& stop, const std::function<void(int, int)>& shown);

private:
    TPop3Session& m_session;
    TMemTable& m_list;
};

// The sweep: DELE for every marked row. The rows are taken in screen order when the
// operation is made, so sorting or moving to another row while a DELE waits neither
// skips a marked message nor deletes one twice.
class TSweepOperation {
public:
    TSweepOperation(TPop3Session& session, const TMemTable& list);

    int RowCount() const { return int(m_rows.size()); }
    // stop is asked before each row, progress called after (rows done). False when
    // stopped; the messages deleted so far are gone once the session ends with QUIT.
    bool Run(const std::function<bool()>& stop, const std::function<void(int)>& progress);

private:
    struct Row {
        int number;
        bool marked;
    };
    TPop3Session& m_session;
    QList<Row> m_rows;
};

// Refresh's first half: RSET (the marks of the session are dropped on the server),
// then QUIT unless a stop was asked for meanwhile. False when stopped (the session
// is still open for the command that stopped it).
class TRefreshOperation {
public:
    explicit TRefreshOperation(TPop3Session& session) : m_session(session) {}
    bool Run(const std::function<bool()>& stop);

private:
    TPop3Session& m_session;
};

// View: RETR of one message, decoded, its files extracted into attachFolder.
class TViewOperation {
public:
    TViewOperation(TPop3Session& session, const QByteArray& attachFolder)
        : m_session(session), m_attachFolder(attachFolder)
    {
    }
    const TMailMessage& Run(int number);

private:
    TPop3Session& m_session;
    QByteArray m_attachFolder;
};

// Keep-alive: one NOOP.
class TKeepAliveOperation {
public:
    explicit TKeepAliveOperation(TPop3Session& session) : m_session(session) {}
    void Run();

private:
    TPop3Session& m_session;
};

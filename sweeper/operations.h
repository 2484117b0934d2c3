#pragma once

#include "platform/exception.h"
#include "transport/mailbox.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class TMemTable;
class TSweptBin;
struct TMailMessage;

// The server operations the session controller runs, one small class each: it sends
// its commands, reads their replies and reports one result. A failure (a refused
// command, a lost connection, a time-out) is an exception; a stop asked for between
// two messages is a result.

// Connect's second half: TOP 0 of every waiting message into the list.
class TFillOperation {
public:
    TFillOperation(TMailbox& session, TMemTable& list) : m_session(session), m_list(list) {}

    // stop is asked before each message; shown is called at most ten times a second
    // and at the last message with (messages so far, all messages), so the list can
    // show its new rows in batches. False when stopped.
    bool Run(const std::function<bool()>& stop, const std::function<void(int, int)>& shown);

private:
    TMailbox& m_session;
    TMemTable& m_list;
};

// The sweep: DELE for every marked row. The rows are taken in screen order when the
// operation is made, so sorting or moving to another row while a DELE waits neither
// skips a marked message nor deletes one twice.
// A message the swept-mail bin could not take: it was not deleted, and the sweep
// stopped there.
class ENotKept : public Exception {
public:
    ENotKept(QByteArray message, QString subject) : Exception(std::move(message)), Subject(std::move(subject)) {}
    QString Subject; // as the list shows it
};

// Sweep: DELE of every marked row (pipelined where the server allows). With a bin,
// each marked message is fetched whole (or its header block, when it is larger than
// maxWholeBytes) and kept in the bin before its DELE.
class TSweepOperation {
public:
    TSweepOperation(TMailbox& session, const TMemTable& list, TSweptBin* bin = nullptr, QString account = {},
                    qint64 maxWholeBytes = qint64(50) << 20);

    int RowCount() const { return int(m_steps.size()); } // the marked messages
    // stop is asked before each message, progress called after each DELE accepted
    // (messages done). False when stopped; the messages deleted so far are gone once
    // the session ends with QUIT. A message the bin cannot take raises ENotKept.
    bool Run(const std::function<bool()>& stop, const std::function<void(int)>& progress);
    // The files kept in the bin whose DELE the server accepted (gone from the server
    // once its QUIT is accepted), and those kept whose DELE was not answered.
    QStringList DeletedFiles() const;
    QStringList UnconfirmedFiles() const;
    int Deleted() const { return m_deleted; }
    // The messages whose DELE the server accepted.
    const QSet<int>& DeletedNumbers() const { return m_deletedNumbers; }

private:
    struct Row {
        int number;
        QString from, subject;
        qint64 bytes;
    };
    TMailbox& m_session;
    TSweptBin* m_bin;
    QString m_account;
    QList<TMailbox::TSweepStep> m_steps;
    QHash<int, Row> m_rows;
    QHash<int, QString> m_kept; // message number -> file in the bin
    QSet<int> m_deletedNumbers;
    int m_deleted = 0;
};

// How many rows are marked for the sweep.
int CountMarked(const TMemTable& list);
// How many marked rows are larger than maxWholeBytes (kept by their header only).
int CountLargerThan(const TMemTable& list, qint64 maxWholeBytes);

// Refresh's first half: RSET (the marks of the session are dropped on the server),
// then QUIT unless a stop was asked for meanwhile. False when stopped (the session
// is still open for the command that stopped it).
class TRefreshOperation {
public:
    explicit TRefreshOperation(TMailbox& session) : m_session(session) {}
    bool Run(const std::function<bool()>& stop);

private:
    TMailbox& m_session;
};

// View: RETR of one message, decoded, its files extracted into attachFolder.
class TViewOperation {
public:
    TViewOperation(TMailbox& session, const QByteArray& attachFolder)
        : m_session(session), m_attachFolder(attachFolder)
    {
    }
    const TMailMessage& Run(int number);

private:
    TMailbox& m_session;
    QByteArray m_attachFolder;
};

// Keep-alive: one NOOP.
class TKeepAliveOperation {
public:
    explicit TKeepAliveOperation(TMailbox& session) : m_session(session) {}
    void Run();

private:
    TMailbox& m_session;
};

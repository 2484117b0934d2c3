#pragma once

// The learned filter's database: SQLite's refusals as exceptions, and its statements,
// prepared once per opening. Only the filter's own sources include it.
#include "platform/exception.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <sqlite3.h>

namespace spamdb {

// A refusal of SQLite with its result code: whether the file itself is damaged or only
// cannot be used now (a full disk, a lock, a permission) decides whether it is set aside.
class EDatabaseError : public Exception {
public:
    EDatabaseError(int code, const QByteArray& reason)
        : Exception("The learned filter's database: " + reason), m_code(code), m_reason(reason)
    {
    }
    // SQLite finds the file corrupt or no database at all.
    bool Damaged() const
    {
        const int primary = m_code & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }
    QString Reason() const { return QString::fromUtf8(m_reason); }

private:
    int m_code;
    QByteArray m_reason;
};

[[noreturn]] inline void Refused(sqlite3* db, int code)
{
    throw EDatabaseError(code, sqlite3_errmsg(db));
}

// A prepared statement of the filter's cache, reset (its bindings cleared) when done.
class TStatement {
public:
    TStatement(sqlite3* db, QHash<const char*, sqlite3_stmt*>& cache, const char* sql) : m_db(db)
    {
        m_statement = cache.value(sql);
        if (!m_statement) {
            const int result = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
            if (result != SQLITE_OK)
                Refused(db, result);
            cache.insert(sql, m_statement);
        }
    }
    ~TStatement()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    sqlite3_stmt* operator*() const { return m_statement; }
    // True while it gives rows; a write steps once.
    bool Step()
    {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        sqlite3_reset(m_statement);
        if (result != SQLITE_DONE)
            Refused(m_db, result);
        return false;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace spamdb

#pragma once

#include <QString>

// A lock named like a system mutex ("Quarrow_MUTEX"), held from construction until
// destruction: a lock on the file "<name>.lock" in the user's runtime folder. The
// system releases it when the process ends, however it ends, so a crashed instance
// never blocks the next start.
class TNamedMutex {
public:
    explicit TNamedMutex(const QString& name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // Another process holds the lock (or it could not be taken): this instance
    // should end at once.
    bool AlreadyExists() const { return m_fd < 0; }

private:
    int m_fd = -1;
};

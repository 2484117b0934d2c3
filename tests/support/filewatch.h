#pragma once

#include "tests/support/files.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Tells whether the program opened or read any of a few files (inotify): bait files
// that outside text names, to show that nothing it names is loaded.
class TFileWatch {
public:
    TFileWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~TFileWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFileWatch(const TFileWatch&) = delete;
    TFileWatch& operator=(const TFileWatch&) = delete;

    bool Watch(const QString& path)
    {
        return m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) >= 0;
    }
    // Writes a bait file with content and watches it.
    bool Bait(const QString& path, const QByteArray& content) { return WriteFile(path, content) && Watch(path); }
    // How many opens and reads were seen since the last call.
    int Events()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int m_fd;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Mail on disk as the learned filter reads it: one message file (.eml), an mbox file
// (messages after "From " lines, ">From " unquoted), a maildir (its cur/ and new/), or
// a folder of message files. Each message is handed on whole with a name for it (the
// file, or the mbox and the message's number); the handler returns false to stop.
// False when the path cannot be read, with the reason in error. A file of a folder that
// cannot be read, and a message file over MaxMessageBytes, are named to problem with
// the reason, and the rest is read all the same.
using TMessageHandler = std::function<bool(const QByteArray& message, const QString& name)>;
using TMailProblemHandler = std::function<void(const QString& name, const QString& reason)>;
bool ReadMailAt(const QString& path, const TMessageHandler& handler, QString* error = nullptr,
                const TMailProblemHandler& problem = {});

// A message file larger than this is skipped (an mbox's message is read up to it).
constexpr qint64 MaxMessageBytes = 64 * 1024 * 1024;

// How many messages ReadMailAt would hand on (for a progress bar); -1 when unreadable.
int CountMailAt(const QString& path);

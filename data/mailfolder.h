#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Mail on disk as the learned filter reads it: one message file (.eml), an mbox file
// (messages after "From " lines, ">From " unquoted), a maildir (its cur/ and new/), or
// a folder of message files. Each message is handed on whole with a name for it (the
// file, or the mbox and the message's number); the handler returns false to stop.
// False when the path cannot be read, with the reason in error.
using TMessageHandler = std::function<bool(const QByteArray& message, const QString& name)>;
bool ReadMailAt(const QString& path, const TMessageHandler& handler, QString* error = nullptr);

// How many messages ReadMailAt would hand on (for a progress bar); -1 when unreadable.
int CountMailAt(const QString& path);

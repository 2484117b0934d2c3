#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file at path by bytes: written to a temporary file in the same folder,
// synced to disk and renamed over the old file, so that readers and a crash see the
// old file or the new one, never part of one. Every byte is checked to be written (a
// short write on a full disk is a failure). Returns an empty text, or the reason.
QString WriteFileAtomically(const QString& path, QByteArrayView bytes, int mode);

// The mode of a file the user creates: 0666 less the process's umask.
int UserFileMode();

// Renames the file at path to "<path>.damaged-<date>-<time>" (with "~N" added when
// that name is taken) without ever replacing another file; a symbolic link's target
// is renamed. Returns the new path, or an empty text with the reason in error.
QString MoveAside(const QString& path, QString* error);

} // namespace platform

#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace platform {

// What a file written over the one at path must keep of it.
struct TReplacement {
    bool exists = false;
    mode_t mode = 0; // the new file's permissions
    uid_t owner = 0;
    gid_t group = 0;
};

// Checks that the file at path may be replaced and says how: a file that exists must
// be one the user may write (one without any write permission is refused even for
// root, as the file's owner meant it to stay); the new file gets mode, narrowed to
// the old file's permissions, and the old owner and group where they can be kept.
// Returns an empty text, or the reason.
QString PrepareReplacement(const QString& path, int mode, TReplacement& replacement);

// Gives the open file fd the permissions (and, where allowed, the owner and group) of
// the replacement; a group that cannot be kept takes the group's and others' bits
// away. Returns an empty text, or the reason.
QString ApplyReplacement(int fd, const TReplacement& replacement);

// Replaces the file at path by bytes: written to a temporary file in the same folder,
// synced to disk and renamed over the old file, so that readers and a crash see the
// old file or the new one, never part of one. Every byte is checked to be written (a
// short write on a full disk is a failure). An existing file is replaced only as
// PrepareReplacement allows, keeping its permissions. Returns an empty text, or the
// reason.
QString WriteFileAtomically(const QString& path, QByteArrayView bytes, int mode);

// The mode of a file the user creates: 0666 less the process's umask.
int UserFileMode();

// Renames the file at path to "<path>.damaged-<date>-<time>" (with "~N" added when
// that name is taken) without ever replacing another file; a symbolic link's target
// is renamed. Returns the new path, or an empty text with the reason in error.
QString MoveAside(const QString& path, QString* error);

} // namespace platform

#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file at path by bytes: written to a temporary file in the same folder,
// synced to disk and renamed over the old file, so that readers and a crash see the
// old file or the new one, never part of one. Every byte is checked to be written (a
// short write on a full disk is a failure). Returns an empty text, or the reason.
QString WriteFileAtomically(const QString& path, QByteArrayView bytes, int mode);

} // namespace platform

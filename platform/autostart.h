#pragma once

#include <QString>

// The desktop session's autostart entries ("autostart" in the XDG config folder).
namespace autostart {

// The entry's path for a file name such as "quarrow-tidewatch.desktop".
QString EntryPath(const QString& fileName);
// Whether the entry is there and not hidden.
bool Enabled(const QString& fileName);
// Writes the entry (name and program, started without arguments) or removes it.
// False when the file cannot be written or removed.
bool SetEnabled(const QString& fileName, const QString& name, const QString& program, bool on);

} // namespace autostart

/*
 * Turns the desktop session's autostart entry on or off by writing or deleting its file; Enabled
 * reads it back and looks for the lines that hide it.
 */
#include "platform/autostart.h"

#include "platform/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace autostart {

QString EntryPath(const QString& fileName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + fileName;
}

bool Enabled(const QString& fileName)
{
    QFile file(EntryPath(fileName));
    // A missing or unreadable entry counts as off.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool SetEnabled(const QString& fileName, const QString& name, const QString& program, bool on)
{
    const QString path = EntryPath(fileName);
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Exec quoting of the Desktop Entry Specification: the path in double quotes,
    // with '"', '`', '$' and '\' escaped.
    QString quoted = program;
    // The backslash is escaped first, so the backslashes added for the other characters are not
    // escaped again.
    for (const char* c : {"\\", "\"", "`", "$"})
        quoted.replace(QLatin1String(c), QLatin1String("\\") + QLatin1String(c));
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=\""
                             + quoted.toUtf8().replace("\\", "\\\\") + "\"\nTerminal=false\n";
    return platform::WriteFileAtomically(path, entry, 0644).isEmpty();
}

} // namespace autostart

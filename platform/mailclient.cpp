/*
 * Finds the desktop's default application for a MIME or URL-scheme type following the XDG
 * mime-apps rules. FindDefaultApplication builds the list of mimeapps.list and defaults.list files
 * in priority order, and DefaultsIn reads each file's desktop-entry ids through ReadKey.
 * InstalledEntry then looks each id up in the applications folders, and CommandOf turns the
 * entry's Exec line, split by SplitExecLine, into a program and its arguments. The first id that
 * yields an executable program wins; StartDesktopCommand starts it detached.
 */
#include "platform/mailclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

QStringList PathList(const char* variable, const QString& fallback)
{
    QString value = qEnvironmentVariable(variable);
    // An unset variable and an empty one both fall back to the default list.
    if (value.isEmpty())
        value = fallback;
    QStringList list;
    for (const QString& path : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        list << path;
    return list;
}

QString HomeFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QDir::homePath() + fallback : value;
}

// The "applications" folders, most important first.
QStringList ApplicationFolders()
{
    QStringList folders{HomeFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/applications")};
    for (const QString& data : PathList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        folders << data + QStringLiteral("/applications");
    return folders;
}

// The value of key in [group] of a desktop-entry style file, with the string escapes
// of the Desktop Entry Specification (\s \n \t \r \\) undone; nothing when it is not there.
std::optional<QString> ReadKey(const QString& path, const QString& group, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // A later header with the same name enters the group again; the first matching key in
            // the file wins.
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).trimmed() != key)
            continue;
        const QString raw = line.mid(equals + 1).trimmed();
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A trailing backslash is kept as it is; an unknown escape keeps the escaped
            // character, so "\;" gives ";".
            if (raw[i] != QLatin1Char('\\') || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar next = raw[++i];
            value += next == QLatin1Char('s')   ? QChar(' ')
                     : next == QLatin1Char('n') ? QChar('\n')
                     : next == QLatin1Char('t') ? QChar('\t')
                     : next == QLatin1Char('r') ? QChar('\r')
                                                : next;
        }
        return value;
    }
    return std::nullopt;
}

// The desktop entries a database file names as default handlers of a type.
QStringList DefaultsIn(const QString& path, const QString& group, const QString& type)
{
    const auto value = ReadKey(path, group, type);
    return value ? value->split(QLatin1Char(';'), Qt::SkipEmptyParts) : QStringList{};
}

std::optional<QString> InstalledEntry(const QString& id)
{
    // An id holding a separator could reach outside the applications folders, so it is refused; so
    // is any id not ending in ".desktop".
    if (id.contains(QLatin1Char('/')) || id == QLatin1String("..") || !id.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    for (const QString& folder : ApplicationFolders()) {
        const QString path = folder + QLatin1Char('/') + id;
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<TDesktopCommand> CommandOf(const QString& entry)
{
    const auto exec = ReadKey(entry, QStringLiteral("Desktop Entry"), QStringLiteral("Exec"));
    if (!exec)
        return std::nullopt;
    QStringList words = SplitExecLine(*exec);
    if (words.isEmpty())
        return std::nullopt;
    QString program = words.takeFirst();
    // A bare program name is looked up on PATH. An empty result, or a file that cannot be
    // executed, rejects the entry, and the caller moves on to its next candidate.
    if (!QFileInfo(program).isAbsolute())
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return std::nullopt;
    return TDesktopCommand{program, words, entry};
}

} // namespace

QStringList SplitExecLine(const QString& exec)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    bool codeOnly = true; // the word so far is field codes alone: it goes entirely
    auto finish = [&] {
        // A word made only of field codes, such as "%U", is dropped, while a quoted empty word ""
        // is kept as an empty argument, since quoting clears codeOnly.
        if (inWord && !(codeOnly && word.isEmpty()))
            words << word;
        word.clear();
        inWord = false;
        codeOnly = true;
    };
    // Example: "/opt/my app/run" --new %U gives the words "/opt/my app/run" and "--new": the space
    // inside the quotes stays in the word and %U is dropped.
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Inside quotes, a backslash takes the next character literally and a double quote ends
        // the quoting.
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                word += exec[++i];
                codeOnly = false;
            } else {
                word += c;
                codeOnly = false;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            finish();
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
            codeOnly = false;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            // "%%" is a literal percent sign.
            if (code == QLatin1Char('%')) {
                word += code;
                codeOnly = false;
            }
            // %f %F %u %U %i %c %k and the deprecated ones: nothing to hand over.
        } else {
            word += c;
            codeOnly = false;
        }
    }
    finish();
    return words;
}

std::optional<TDesktopCommand> FindDefaultMailClient()
{
    return FindDefaultApplication(QStringLiteral("x-scheme-handler/mailto"));
}

std::optional<TDesktopCommand> FindDefaultApplication(const QString& type)
{
    QStringList databases;
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList configFolders{HomeFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"))};
    configFolders << PathList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    // The config home comes first, then the config folders, then the applications folders. Within
    // each folder, the desktop-specific lists for each name in XDG_CURRENT_DESKTOP come before
    // mimeapps.list: lower-cased, "A:B" gives a-mimeapps.list, then b-mimeapps.list.
    for (const QString& folder : configFolders + ApplicationFolders()) {
        for (const QString& desktop : desktops)
            databases << folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        databases << folder + QStringLiteral("/mimeapps.list");
    }
    QStringList candidates;
    for (const QString& database : databases)
        candidates << DefaultsIn(database, QStringLiteral("Default Applications"), type);
    // The defaults.list files are read only after every mimeapps.list candidate.
    for (const QString& folder : ApplicationFolders())
        candidates << DefaultsIn(folder + QStringLiteral("/defaults.list"), QStringLiteral("Default Applications"), type);
    for (const QString& id : candidates) {
        if (const auto entry = InstalledEntry(id.trimmed())) {
            if (auto command = CommandOf(*entry))
                return command;
        }
    }
    return std::nullopt;
}

bool StartDesktopCommand(const TDesktopCommand& command)
{
    // Returns false when the program cannot be started; the started program is not waited for.
    return QProcess::startDetached(command.program, command.arguments);
}

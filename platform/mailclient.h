#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A program to start, as a desktop entry's Exec line names it.
struct TDesktopCommand {
    QString program; // absolute path
    QStringList arguments;
    QString entry;   // the desktop entry it came from
};

// The desktop's default mail client: the first installed desktop entry that the
// freedesktop default-applications database ("mimeapps.list" in the XDG config and
// data folders, then "defaults.list") names for "x-scheme-handler/mailto", with its
// Exec line. Nothing when none is registered or its program cannot be found.
std::optional<TDesktopCommand> FindDefaultMailClient();
// The same for any type ("message/rfc822"): the program that opens it by default.
std::optional<TDesktopCommand> FindDefaultApplication(const QString& type);

// An Exec value split into the program and its arguments by the Desktop Entry
// Specification's quoting rules, with every field code (%u, %F...) removed.
QStringList SplitExecLine(const QString& exec);

// Starts the command detached, without a shell. False when it could not start.
bool StartDesktopCommand(const TDesktopCommand& command);

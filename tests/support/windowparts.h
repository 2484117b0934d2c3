#pragma once

#include <QObject>
#include <QtGlobal>

// The window's test interface: a part of a main window by its object name (every
// command by its action's name, the list "MailMemoryGrid", the panels "StatusPanel0",
// "StatusPanel1" and "StatusPanel3", the state pictures, "HeaderDBMemo", ...).
template <typename T = QAction>
T* Part(const QObject* window, const char* name)
{
    T* part = window->findChild<T*>(QLatin1String(name));
    if (!part)
        qFatal("the main window has no part \"%s\" of that kind", name);
    return part;
}

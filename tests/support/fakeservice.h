#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

// The private bus whose address is the service's first argument; its other arguments
// are the service's own. Not connected when there is none or it cannot be reached.
inline QDBusConnection ConnectToTestBus(const QStringList& args)
{
    if (args.size() < 2)
        return QDBusConnection(QStringLiteral("none"));
    return QDBusConnection::connectToBus(args[1], QStringLiteral("fake"));
}

// The run of a stand-in D-Bus service: says "ready" on its standard output, then
// serves until its standard input closes (the test is done), or 60 s at most.
inline int ServeUntilInputCloses(QCoreApplication& app)
{
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}

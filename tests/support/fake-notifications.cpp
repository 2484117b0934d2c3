// A stand-in for the desktop's notification server on a private bus:
//   fake-notifications BUS_ADDRESS CAPABILITY...
// Advertises the capabilities given and prints "notify <summary>|<body>" (the body's
// line breaks as \n) for every Notify call. Ends when its standard input closes, or
// after 60 s.
#include "tests/support/fakeservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QVariantMap>

#include <cstdio>

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities;
public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        QString line = summary + QLatin1Char('|') + body;
        line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        std::printf("notify %s\n", line.toUtf8().constData());
        std::fflush(stdout);
        return ++m_id;
    }

private:
    uint m_id = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QDBusConnection bus = ConnectToTestBus(args);
    if (!bus.isConnected())
        return args.size() < 2 ? 2 : 1;
    Notifications service;
    service.capabilities = args.mid(2);
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots);
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 1;
    return ServeUntilInputCloses(app);
}

#include "fake-notifications.moc"

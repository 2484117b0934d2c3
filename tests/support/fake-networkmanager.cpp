// A stand-in for NetworkManager on a private bus, for the dial-up tests:
//   fake-networkmanager BUS_ADDRESS TYPE...
// Offers one active connection per TYPE and prints "deactivated <path>" for every
// DeactivateConnection call. Ends when its standard input closes, or after 60 s.
#include "tests/support/fakeservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>

#include <cstdio>

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(QList<QDBusObjectPath> ActiveConnections READ ActiveConnections)
public:
    QList<QDBusObjectPath> paths;
    QList<QDBusObjectPath> ActiveConnections() const { return paths; }
public slots:
    void DeactivateConnection(const QDBusObjectPath& path)
    {
        // The flush lets a test that reads this process's output line by line see each call at
        // once. The path stays in paths, so ActiveConnections still lists it afterwards.
        std::printf("deactivated %s\n", qPrintable(path.path()));
        std::fflush(stdout);
    }
};

// One object for each TYPE argument. Its Type property is the argument itself.
class Active : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Connection.Active")
    Q_PROPERTY(QString Type READ Type)
public:
    explicit Active(QString type) : m_type(std::move(type)) {}
    QString Type() const { return m_type; }

private:
    QString m_type;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QDBusConnection bus = ConnectToTestBus(args);
    if (!bus.isConnected())
        return args.size() < 2 ? 2 : 1;
    Manager manager;
    QList<Active*> actives;
    // Type arguments start at index 2, after the program and the bus address. Paths are numbered
    // from 1: "ADDR ethernet vpn" gives ActiveConnection/1 for ethernet and ActiveConnection/2 for
    // vpn.
    for (int i = 2; i < args.size(); ++i) {
        auto* active = new Active(args[i]);
        const QString path = QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/%1").arg(i - 1);
        bus.registerObject(path, active, QDBusConnection::ExportAllProperties);
        manager.paths << QDBusObjectPath(path);
        actives << active;
    }
    bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &manager,
                       QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots);
    // The name is claimed after all objects are registered, so a client that waits for the name
    // finds them in place.
    if (!bus.registerService(QStringLiteral("org.freedesktop.NetworkManager")))
        return 1;
    const int code = ServeUntilInputCloses(app);
    // The objects in actives are created with new and kept in that list, so they are deleted here
    // once the event loop has ended.
    qDeleteAll(actives);
    return code;
}

#include "fake-networkmanager.moc"

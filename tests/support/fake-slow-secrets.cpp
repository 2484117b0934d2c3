// A Secret Service on a private bus that never answers, as a keyring waiting behind
// its unlock prompt does:
//   fake-slow-secrets BUS_ADDRESS
// Takes every call to org.freedesktop.secrets and leaves it unanswered. Ends when its
// standard input closes, or after 60 s.
#include "tests/support/fakeservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

class SilentService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        message.setDelayedReply(true); // and no reply follows
        m_held.append(message);
        return true;
    }

private:
    QList<QDBusMessage> m_held;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QDBusConnection bus = ConnectToTestBus(args);
    if (!bus.isConnected())
        return args.size() < 2 ? 2 : 1;
    SilentService service;
    bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath);
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 1;
    return ServeUntilInputCloses(app);
}

/*
 * Finds and hangs up dial-up lines through NetworkManager on D-Bus. The manager's
 * ActiveConnections property lists object paths; each path's Type property is then read in turn,
 * and only dial-up types are kept. Every property read is a blocking call bounded by the timeout,
 * and a failed read yields an empty value, so a service that is missing or silent gives no
 * connections instead of an error.
 */
#include "platform/dialup.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

const char kService[] = "org.freedesktop.NetworkManager";
const char kPath[] = "/org/freedesktop/NetworkManager";
const char kInterface[] = "org.freedesktop.NetworkManager";
const char kActiveInterface[] = "org.freedesktop.NetworkManager.Connection.Active";
const char kProperties[] = "org.freedesktop.DBus.Properties";
// The window's thread must not hang on a service that does not answer.
constexpr int kTimeoutMs = 1500;

bool IsDialUp(const QString& type)
{
    return type == QLatin1String("ppp") || type == QLatin1String("pppoe") || type == QLatin1String("gsm")
           || type == QLatin1String("cdma") || type == QLatin1String("bluetooth");
}

class NetworkManagerDialUp : public IDialUpService {
public:
    explicit NetworkManagerDialUp(QDBusConnection bus) : m_bus(std::move(bus)) {}

    QList<TDialUpConnection> ActiveConnections(int limit) override
    {
        QList<TDialUpConnection> result;
        if (!m_bus.isConnected())
            return result;
        // An empty or failed reply casts to an empty list of paths.
        const QVariant active = Property(QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("ActiveConnections"));
        const auto paths = qdbus_cast<QList<QDBusObjectPath>>(active);
        for (const QDBusObjectPath& path : paths) {
            // limit counts the dial-up connections found, not the paths looked at; each path costs
            // one call of up to 1.5 s.
            if (result.size() >= limit)
                break;
            const QString type =
                Property(path.path(), QLatin1String(kActiveInterface), QStringLiteral("Type")).toString();
            if (IsDialUp(type))
                result.append({path.path(), type});
        }
        return result;
    }

    void HangUp(const TDialUpConnection& connection) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kInterface),
                                                           QStringLiteral("DeactivateConnection"));
        // The connection is named by its active-connection object path, as ActiveConnections
        // listed it.
        call << QVariant::fromValue(QDBusObjectPath(connection.handle));
        m_bus.asyncCall(call, kTimeoutMs); // the result is not waited for
    }

private:
    QVariant Property(const QString& path, const QString& interface, const QString& name)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QLatin1String(kService), path, QLatin1String(kProperties), QStringLiteral("Get"));
        call << interface << name;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, kTimeoutMs);
        // An error reply, a timeout and a reply without arguments all give an invalid QVariant.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Properties.Get answers with the value wrapped in a D-Bus variant, which is unwrapped
        // here.
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    }

    QDBusConnection m_bus;
};

} // namespace

std::unique_ptr<IDialUpService> MakeNetworkManagerDialUp(QDBusConnection bus)
{
    return std::make_unique<NetworkManagerDialUp>(std::move(bus));
}

void HangUpDialUp(IDialUpService& service)
{
    // The last connection in the service's order is the one hung up; HangUp returns before the
    // line drops.
    const QList<TDialUpConnection> connections = service.ActiveConnections(100);
    if (!connections.isEmpty())
        service.HangUp(connections.last());
}

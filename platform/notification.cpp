/*
 * Sends desktop notifications over D-Bus to the freedesktop notification service. Show first asks
 * the server for its capabilities, then sends Notify with a body that NotificationBody escapes
 * only for servers that read markup. Each call blocks for at most kCallTimeout.
 * TrayMessagesNeedNotifications looks on the session bus for a StatusNotifierWatcher.
 */
#include "platform/notification.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCallTimeout = 1000; // ms: a notification never holds up a check for long

} // namespace

QString NotificationBody(const QString& text, bool markup)
{
    // A plain-text server shows the body literally, so escaping it would show entities: "a<b"
    // stays "a<b" here but becomes "a&lt;b" with markup.
    if (!markup)
        return text;
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

bool TrayMessagesNeedNotifications(const QDBusConnection& sessionBus)
{
    // interface() is asked only of a connected bus; a disconnected one yields false.
    const QDBusConnectionInterface* bus = sessionBus.isConnected() ? sessionBus.interface() : nullptr;
    return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

TDesktopNotifier::TDesktopNotifier(QDBusConnection bus, QString appName)
    : m_bus(std::move(bus)), m_appName(std::move(appName))
{
}

bool TDesktopNotifier::Show(const QString& summary, const QString& body, int timeoutMs) const
{
    if (!m_bus.isConnected())
        return false;
    const QDBusMessage capabilities = m_bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")), QDBus::Block,
        kCallTimeout);
    // An error reply or a timeout counts as no service, so Show returns false and the caller can
    // fall back.
    if (capabilities.type() != QDBusMessage::ReplyMessage || capabilities.arguments().isEmpty())
        return false;
    const bool markup = capabilities.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // Notify's arguments in order: app name, replaces-id 0 (a new notification), no icon, summary,
    // body, no actions, no hints, expiry in milliseconds.
    notify << m_appName << uint(0) << QString() << summary << NotificationBody(body, markup) << QStringList()
           << QVariantMap() << timeoutMs;
    const QDBusMessage reply = m_bus.call(notify, QDBus::Block, kCallTimeout);
    return reply.type() == QDBusMessage::ReplyMessage;
}

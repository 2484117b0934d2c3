#pragma once

#include <QDBusConnection>
#include <QString>

// A desktop notification through the freedesktop notification service
// (org.freedesktop.Notifications) on a bus. The summary and the body are text: a
// server that advertises "body-markup" gets the body with '&', '<' and '>' escaped,
// one that does not gets it as it is.
class TDesktopNotifier {
public:
    explicit TDesktopNotifier(QDBusConnection bus, QString appName);

    // Shows the notification for timeoutMs. False when no notification service
    // answers (within a second), so the caller may show it another way.
    bool Show(const QString& summary, const QString& body, int timeoutMs) const;

private:
    QDBusConnection m_bus;
    QString m_appName;
};

// Whether the tray icon's own message goes through the notification service too: so
// it is where the tray is a StatusNotifierItem (a watcher on the session bus), which
// Qt prefers; an XEmbed tray shows the message itself.
bool TrayMessagesNeedNotifications(const QDBusConnection& sessionBus);

// The body as the notification server reads it: escaped where it reads markup.
QString NotificationBody(const QString& text, bool markup);

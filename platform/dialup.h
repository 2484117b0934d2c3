#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <memory>

// An active dial-up connection (ppp, pppoe, gsm, cdma, bluetooth).
struct TDialUpConnection {
    QString handle; // the service's name for it
    QString type;
};

class IDialUpService {
public:
    virtual ~IDialUpService() = default;
    // The active dial-up connections, at most `limit`, in the service's order.
    virtual QList<TDialUpConnection> ActiveConnections(int limit) = 0;
    // Asks the service to hang up; does not wait for the line to drop.
    virtual void HangUp(const TDialUpConnection& connection) = 0;
};

// No dial-up line: for programs that must not hang one up (qrsweep, benchmarks).
class TNoDialUp : public IDialUpService {
public:
    QList<TDialUpConnection> ActiveConnections(int) override { return {}; }
    void HangUp(const TDialUpConnection&) override {}
};

// NetworkManager on the given bus (the system bus in the programs). Without
// NetworkManager there are no connections and nothing fails.
std::unique_ptr<IDialUpService> MakeNetworkManagerDialUp(QDBusConnection bus = QDBusConnection::systemBus());

// Hangs up the last of up to 100 active dial-up connections, if there is one.
void HangUpDialUp(IDialUpService& service);

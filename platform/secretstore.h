#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QEventLoop;

// Where the programs keep secrets (account passwords, OAuth refresh tokens) outside
// their own files: the desktop's keyring, or nothing.
class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    // A keyring answers on this desktop (asked once; later calls repeat the answer).
    virtual bool Available() = 0;
    // The secret under key; nullopt when there is none or the keyring cannot be asked.
    virtual std::optional<QByteArray> Read(const QString& key) = 0;
    // False when the keyring did not take it.
    virtual bool Write(const QString& key, const QByteArray& secret) = 0;
    // True when the key is gone (or never was).
    virtual bool Remove(const QString& key) = 0;
    // Ends a request that waits for the keyring (its unlock prompt, say): it fails
    // as a time-out does.
    virtual void Cancel() {}
    // Told when a request starts to wait for the keyring (true) and when it ends, so a
    // window can say why it waits and offer to cancel.
    std::function<void(bool waiting)> OnWaiting;
};

// No keyring at all: nothing is available, nothing kept.
class TNoSecretStore : public ISecretStore {
public:
    bool Available() override { return false; }
    std::optional<QByteArray> Read(const QString&) override { return std::nullopt; }
    bool Write(const QString&, const QByteArray&) override { return false; }
    bool Remove(const QString&) override { return true; }
};

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through QtKeychain,
// under one service name. Each request waits in the event loop for TimeOutMs at most
// (a keyring may ask the user to unlock it), the window taking input meanwhile; a
// request that times out or is cancelled counts as a failure, never as an empty secret.
class TKeyring : public ISecretStore {
public:
    explicit TKeyring(QString service = QStringLiteral("Quarrow"));
    bool Available() override;
    std::optional<QByteArray> Read(const QString& key) override;
    bool Write(const QString& key, const QByteArray& secret) override;
    bool Remove(const QString& key) override;
    void Cancel() override;

    int TimeOutMs = 60000;

private:
    QString m_service;
    std::optional<bool> m_available;
    QEventLoop* m_waiting = nullptr; // the wait in progress, for Cancel
};

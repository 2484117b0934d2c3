#pragma once

#include "platform/secretstore.h"

#include <QHash>

// A keyring in memory: available or not, and what it holds.
class MemorySecrets : public ISecretStore {
public:
    bool available = true;
    bool refuseWrites = false; // a keyring that answers but declines to store
    int writes = 0;            // how often it was asked to store
    QHash<QString, QByteArray> held;
    bool Available() override { return available; }
    std::optional<QByteArray> Read(const QString& key) override
    {
        if (!available || !held.contains(key))
            return std::nullopt;
        return held.value(key);
    }
    bool Write(const QString& key, const QByteArray& secret) override
    {
        ++writes;
        if (!available || refuseWrites)
            return false;
        held.insert(key, secret);
        return true;
    }
    bool Remove(const QString& key) override
    {
        held.remove(key);
        return available;
    }
};

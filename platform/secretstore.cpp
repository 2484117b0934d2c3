#include "platform/secretstore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

struct TKeyringOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};
using Outcome = TKeyringOutcome;

// Runs a job (deleted by itself once finished) and waits for it within the time-out or
// until Cancel. The window takes input meanwhile: the keyring's own prompt may stay
// open for long, and nothing of ours should freeze with it.
struct TKeyringWait {
    static Outcome Run(TKeyring& keyring, QKeychain::Job* job)
    {
        auto outcome = std::make_shared<Outcome>();
        QEventLoop loop;
        QPointer<QEventLoop> waiting(&loop);
        QObject::connect(job, &QKeychain::Job::finished, job, [outcome, waiting](QKeychain::Job* done) {
            outcome->finished = true;
            outcome->error = done->error();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                outcome->data = read->binaryData();
            if (waiting)
                waiting->quit();
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(keyring.TimeOutMs);
        job->start();
        if (!outcome->finished) {
            QEventLoop* outer = std::exchange(keyring.m_waiting, &loop);
            if (keyring.OnWaiting)
                keyring.OnWaiting(true);
            loop.exec();
            keyring.m_waiting = outer;
            if (keyring.OnWaiting)
                keyring.OnWaiting(false);
        }
        return *outcome;
    }
};

TKeyring::TKeyring(QString service) : m_service(std::move(service)) {}

void TKeyring::Cancel()
{
    if (m_waiting)
        m_waiting->quit();
}

bool TKeyring::Available()
{
    if (!m_available) {
        // A read of a key that is never written: "not found" means the keyring answered.
        auto* job = new QKeychain::ReadPasswordJob(m_service);
        job->setKey(QStringLiteral("quarrow-keyring-probe"));
        const Outcome outcome = TKeyringWait::Run(*this, job);
        m_available = outcome.finished
                      && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
    }
    return *m_available;
}

std::optional<QByteArray> TKeyring::Read(const QString& key)
{
    if (!Available())
        return std::nullopt;
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const Outcome outcome = TKeyringWait::Run(*this, job);
    if (!outcome.finished || outcome.error != QKeychain::NoError)
        return std::nullopt;
    return outcome.data;
}

bool TKeyring::Write(const QString& key, const QByteArray& secret)
{
    if (!Available())
        return false;
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setBinaryData(secret);
    const Outcome outcome = TKeyringWait::Run(*this, job);
    return outcome.finished && outcome.error == QKeychain::NoError;
}

bool TKeyring::Remove(const QString& key)
{
    if (!Available())
        return false;
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const Outcome outcome = TKeyringWait::Run(*this, job);
    return outcome.finished && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
}

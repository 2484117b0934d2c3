#include "platform/secretstore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

struct Outcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Runs a job (deleted by itself once finished) and waits for it within the time-out.
Outcome Run(QKeychain::Job* job, int timeOutMs)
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
    limit.start(timeOutMs);
    job->start();
    if (!outcome->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return *outcome;
}

} // namespace

TKeyring::TKeyring(QString service) : m_service(std::move(service)) {}

bool TKeyring::Available()
{
    if (!m_available) {
        // A read of a key that is never written: "not found" means the keyring answered.
        auto* job = new QKeychain::ReadPasswordJob(m_service);
        job->setKey(QStringLiteral("quarrow-keyring-probe"));
        const Outcome outcome = Run(job, TimeOutMs);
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
    const Outcome outcome = Run(job, TimeOutMs);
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
    const Outcome outcome = Run(job, TimeOutMs);
    return outcome.finished && outcome.error == QKeychain::NoError;
}

bool TKeyring::Remove(const QString& key)
{
    if (!Available())
        return false;
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const Outcome outcome = Run(job, TimeOutMs);
    return outcome.finished && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
}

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

// Runs a job (deleted by itself once finished) and waits for it within the time-out or
// until the loop in *waiting is quit (Cancel). The window takes input meanwhile: the
// keyring's own prompt may stay open for long, and nothing of ours should freeze with
// it. onWaiting hears when a wait starts and ends.
Outcome Run(QKeychain::Job* job, int timeOutMs, QEventLoop*& waiting,
            const std::function<void(bool)>& onWaiting)
{
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome, guard](QKeychain::Job* done) {
        outcome->finished = true;
        outcome->error = done->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome->data = read->binaryData();
        if (guard)
            guard->quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeOutMs);
    job->start();
    if (!outcome->finished) {
        QEventLoop* outer = std::exchange(waiting, &loop);
        if (onWaiting)
            onWaiting(true);
        loop.exec();
        waiting = outer;
        if (onWaiting)
            onWaiting(false);
    }
    return *outcome;
}

} // namespace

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
        const Outcome outcome = Run(job, TimeOutMs, m_waiting, OnWaiting);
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
    const Outcome outcome = Run(job, TimeOutMs, m_waiting, OnWaiting);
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
    const Outcome outcome = Run(job, TimeOutMs, m_waiting, OnWaiting);
    return outcome.finished && outcome.error == QKeychain::NoError;
}

bool TKeyring::Remove(const QString& key)
{
    if (!Available())
        return false;
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const Outcome outcome = Run(job, TimeOutMs, m_waiting, OnWaiting);
    return outcome.finished && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
}

#include "transport/saslclient.h"

#include "platform/eventloop.h"
#include "platform/exception.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QList>

#include <atomic>
#include <exception>
#include <thread>

#include <gsasl.h>

struct TSaslClient::Library {
    ::Gsasl* context = nullptr;
    Gsasl_session* session = nullptr;
    ~Library()
    {
        if (session)
            gsasl_finish(session);
        if (context)
            gsasl_done(context);
    }
};

namespace {

bool IsTokenMechanism(const QByteArray& mechanism)
{
    return mechanism == "XOAUTH2" || mechanism == "OAUTHBEARER";
}

[[noreturn]] void Fail(const QByteArray& what, int rc)
{
    throw Exception(what + ": " + gsasl_strerror(rc));
}

// The SCRAM server-first message names the iteration count of the key derivation
// ("r=...,s=...,i=4096"). The count is the server's to choose, and the client pays for
// it: a hostile server (or anyone in the path of a connection without TLS) could ask
// for billions. Real servers ask for a few thousand.
void CheckIterationCount(const QByteArray& mechanism, const QByteArray& challenge)
{
    const QByteArray message = QByteArray::fromBase64(challenge);
    if (!message.startsWith("r="))
        return; // not the server-first message
    for (const QByteArray& attribute : message.split(',')) {
        if (!attribute.startsWith("i="))
            continue;
        bool ok = false;
        const qulonglong count = attribute.mid(2).toULongLong(&ok);
        if (!ok || count == 0 || count > TSaslClient::MaxScramIterations)
            throw Exception("The server asked " + mechanism + " to derive the key with " + attribute.mid(2, 24)
                            + " iterations; more than " + QByteArray::number(TSaslClient::MaxScramIterations)
                            + " are refused (real servers ask for a few thousand). The log-in was cancelled.");
        return;
    }
}

} // namespace

TSaslClient::TSaslClient(const QByteArray& mechanism, const QByteArray& user, const QByteArray& secret)
    : m_mechanism(mechanism), m_user(user), m_secret(secret)
{
    if (IsTokenMechanism(mechanism))
        return;
    if (mechanism != "SCRAM-SHA-256" && mechanism != "SCRAM-SHA-1" && mechanism != "PLAIN")
        throw Exception("The log-in mechanism " + mechanism + " is not supported");
    m_gsasl = std::make_unique<Library>();
    int rc = gsasl_init(&m_gsasl->context);
    if (rc != GSASL_OK)
        Fail("SASL cannot start", rc);
    rc = gsasl_client_start(m_gsasl->context, mechanism.constData(), &m_gsasl->session);
    if (rc != GSASL_OK)
        Fail("SASL cannot start " + mechanism, rc);
    gsasl_property_set(m_gsasl->session, GSASL_AUTHID, user.constData());
    gsasl_property_set(m_gsasl->session, GSASL_PASSWORD, secret.constData());
}

TSaslClient::~TSaslClient() = default;

QByteArray TSaslClient::InitialResponse()
{
    m_started = true;
    if (m_mechanism == "XOAUTH2")
        return ("user=" + m_user + "\x01" "auth=Bearer " + m_secret + "\x01\x01").toBase64();
    if (m_mechanism == "OAUTHBEARER") {
        // The GS2 header names the user; "," and "=" in it are escaped (RFC 7628 3.1).
        QByteArray user = m_user;
        user.replace("=", "=3D").replace(",", "=2C");
        return ("n,a=" + user + ",\x01" "auth=Bearer " + m_secret + "\x01\x01").toBase64();
    }
    return Step({});
}

QByteArray TSaslClient::Step(const QByteArray& challenge)
{
    if (IsTokenMechanism(m_mechanism)) {
        if (!m_started)
            return InitialResponse();
        // The only challenge after the token is the server's error report (a JSON
        // status); the client answers so that the server can send its -ERR.
        m_serverError = true;
        return m_mechanism == "OAUTHBEARER" ? QByteArray("\x01").toBase64() : QByteArray();
    }
    m_started = true;
    if (m_mechanism.startsWith("SCRAM-"))
        CheckIterationCount(m_mechanism, challenge);
    char* output = nullptr;
    const int rc = gsasl_step64(m_gsasl->session, challenge.constData(), &output);
    const QByteArray response = output ? QByteArray(output) : QByteArray();
    gsasl_free(output);
    if (rc == GSASL_OK)
        m_complete = true;
    else if (rc != GSASL_NEEDS_MORE)
        Fail("The server's " + m_mechanism + " answer was not accepted", rc);
    return response;
}

QByteArray StepBesideTheLoop(TSaslClient& client, const QByteArray& challenge)
{
    QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    if (!QCoreApplication::instance() || !loop)
        return client.Step(challenge);
    std::atomic<bool> done = false;
    QByteArray response;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            response = client.Step(challenge);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // Wakes the waiting thread's loop (a session thread's too), so it sees done.
        loop->wakeUp();
    });
    while (!done)
        platform::WaitForEvents();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return response;
}

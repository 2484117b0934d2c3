#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// The client side of one SASL exchange (RFC 4422), in base64 as POP3's AUTH carries
// it. SCRAM-SHA-256, SCRAM-SHA-1 and PLAIN run through GNU SASL; XOAUTH2 and
// OAUTHBEARER (RFC 7628), whose secret is an access token, are built here.
class TSaslClient {
public:
    // The most SCRAM iterations a server may ask for; a derivation of this many takes
    // well under a second.
    static constexpr qulonglong MaxScramIterations = 1000000;

    // Raises Exception when the mechanism is unknown or cannot start.
    TSaslClient(const QByteArray& mechanism, const QByteArray& user, const QByteArray& secret);
    ~TSaslClient();
    TSaslClient(const TSaslClient&) = delete;
    TSaslClient& operator=(const TSaslClient&) = delete;

    // The first message, base64 (empty for an empty one).
    QByteArray InitialResponse();
    // The answer to a server challenge (base64 in, base64 out). Raises Exception when
    // the challenge is not acceptable (a SCRAM server that cannot prove it knows the
    // password, or one that asks for more iterations than MaxScramIterations). May
    // take a while (SCRAM's key derivation); safe to call on a worker thread.
    QByteArray Step(const QByteArray& challenge);
    // The exchange finished on the client's side: for SCRAM, the server proved itself.
    bool Complete() const { return m_complete; }
    // An OAuth server sent its error report as a challenge; the answer ends the
    // exchange and the server refuses.
    bool ServerReportedError() const { return m_serverError; }

private:
    QByteArray m_mechanism;
    QByteArray m_user;
    QByteArray m_secret;
    struct Library;
    std::unique_ptr<Library> m_gsasl;
    bool m_complete = false;
    bool m_serverError = false;
    bool m_started = false;
};

// One SASL step beside the event loop: SCRAM's key derivation takes a noticeable
// moment, and the window and its Cancel must stay alive meanwhile. The calling thread's
// loop runs until the step is done (a Cancel takes effect at the next read or send).
QByteArray StepBesideTheLoop(TSaslClient& client, const QByteArray& challenge);

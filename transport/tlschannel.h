#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <memory>

struct ssl_st;
struct bio_st;

// The TLS layer of one connection, over OpenSSL with memory buffers: the socket's
// bytes go in (Feed), protected bytes come out (TakeOutput) for the socket to send, and
// the decrypted stream is read straight into the caller's buffer. It does no I/O and
// never blocks, so the event loop that drives the socket drives it too, and a fill
// costs one decryption per record and nothing more.
//
// The certificate is checked against the system's authorities (and those added by
// TrustAuthorities) and must name the host. The handshake always runs to its end; what
// the check found is kept in Problems() for the caller to decide on before it sends a
// byte of its own (a certificate the user trusted by its fingerprint passes).
class TTlsChannel {
public:
    enum class Step { Done, WantMore, Failed };
    // Read: bytes read; 0 when more of the socket's bytes are needed; these when the
    // stream ended.
    static constexpr qint64 Closed = -1;
    static constexpr qint64 Failure = -2;

    explicit TTlsChannel(QByteArrayView host);
    ~TTlsChannel();
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    void Feed(const char* bytes, qsizetype size);
    // What the layer has to send; empty when nothing waits.
    qsizetype TakeOutput(char* buffer, qsizetype size);
    Step Handshake();
    bool Established() const { return m_established; }
    qint64 Read(char* buffer, qsizetype size);
    // Protects the bytes; the records are then in TakeOutput.
    bool Write(QByteArrayView bytes);
    // Bytes received and not yet read: records not yet decrypted, or decrypted bytes.
    bool HasPending() const;

    // Why the certificate did not pass, one line each (empty when it passed); its
    // SHA-256 in lower-case hex.
    const QStringList& Problems() const { return m_problems; }
    QByteArray Fingerprint() const;
    // What failed, for "TLS handshake failed: ...".
    const QByteArray& FailureText() const { return m_failure; }

    // Authorities trusted besides the system's, from PEM files: for private servers
    // (and tests). An empty list trusts the system's alone. Takes effect for the next
    // connections.
    static void TrustAuthorities(const QStringList& pemFiles);
    // Reads the authorities now (where they are a bundle, that costs tens of ms), and
    // the same on a thread of the pool: the programs call this at start so that their
    // first connection does not wait for it.
    static void Prepare();
    static void PrepareBeside();

private:
    void NoteProblem(int error);
    void SetFailure();
    static int Verified(int ok, struct x509_store_ctx_st* context);

    ssl_st* m_ssl = nullptr;
    bio_st* m_in = nullptr;  // owned by m_ssl
    bio_st* m_out = nullptr; // owned by m_ssl
    bool m_established = false;
    QStringList m_problems;
    QByteArray m_failure;
};

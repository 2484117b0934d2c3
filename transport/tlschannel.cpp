/*
 * Runs the TLS client side of one connection over OpenSSL entirely in memory buffers. The owner
 * feeds received socket bytes in, calls Handshake until it returns Done, then moves plaintext with
 * Read and Write, draining TakeOutput to the socket after each call. All channels share one
 * SSL_CTX, built lazily under a lock from the system's authorities plus any PEM files named by
 * TrustAuthorities. A reset affects only channels made later, because each SSL object holds its
 * own reference to the context. Verification never stops the handshake: Verified records each
 * distinct problem as a text for the owner to weigh with Fingerprint().
 */
#include "transport/tlschannel.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSslError>
#include <QString>
#include <QThreadPool>
#ifdef Q_OS_WIN
#include <QSslCertificate>
#include <QSslConfiguration>
#endif

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace {

// One lock guards both the shared context and the authority list. This keeps a reset in
// TrustAuthorities from racing a build in SharedContext.
std::mutex g_contextLock;
std::shared_ptr<SSL_CTX> g_context; // made at the first connection, shared by all
QStringList g_authorities;

// The system's authorities. Where they sit in a hashed folder (as on Debian), each is
// read when a chain needs it, as Qt does: reading the whole bundle costs more than a
// fill of thousands. A bundle named by SSL_CERT_FILE, or a system without such a
// folder, is read whole.
void LoadSystemAuthorities(SSL_CTX* context)
{
    // This is the bundle named by the environment variable OpenSSL reads for its default file. An
    // explicitly named bundle always wins over the folder.
    const QString bundle = qEnvironmentVariable(X509_get_default_cert_file_env());
    QString folder = qEnvironmentVariable(X509_get_default_cert_dir_env());
    if (folder.isEmpty())
        folder = QString::fromLocal8Bit(X509_get_default_cert_dir());
    // A folder with at least one "*.0" entry counts as hashed. A missing or empty folder falls
    // back to OpenSSL's default paths.
    const bool hashed = !QDir(folder).entryList({QStringLiteral("*.0")}, QDir::Files | QDir::System).isEmpty();
    if (!bundle.isEmpty() || !hashed) {
        SSL_CTX_set_default_verify_paths(context);
        return;
    }
    // The hash-folder lookup loads an authority by its subject hash only when a chain asks for it.
    // If the lookup cannot be made, only the authorities added below are trusted.
    X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(context), X509_LOOKUP_hash_dir());
    if (lookup)
        X509_LOOKUP_add_dir(lookup, QFile::encodeName(folder).constData(), X509_FILETYPE_PEM);
}

std::shared_ptr<SSL_CTX> MakeContext(const QStringList& authorities)
{
    // Returns an empty pointer when OpenSSL cannot make a context. SharedContext then stays empty,
    // and each new channel reports a failure.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return {};
    std::shared_ptr<SSL_CTX> owned(context, SSL_CTX_free);
    // TLS 1.2 is the lowest version the client will accept.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    LoadSystemAuthorities(context);
#ifdef Q_OS_WIN
    // OpenSSL knows no store of the system's here: Qt reads it.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    // Each certificate Qt finds in the system store is converted from DER. The store takes its own
    // reference, so the local copy is freed straight after it is added.
    for (const QSslCertificate& authority : QSslConfiguration::systemCaCertificates()) {
        const QByteArray der = authority.toDer();
        const unsigned char* at = reinterpret_cast<const unsigned char*>(der.constData());
        if (X509* certificate = d2i_X509(nullptr, &at, long(der.size()))) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
#endif
    // The extra PEM files are added after the system's authorities. A file that fails to load is
    // skipped, leaving its error on the queue until the clearing below.
    for (const QString& file : authorities)
        SSL_CTX_load_verify_locations(context, QFile::encodeName(file).constData(), nullptr);
    // Clearing here also keeps these stale errors out of SetFailure, which reports the first
    // queued error of a later call.
    ERR_clear_error(); // a missing system file is no failure of a connection
    return owned;
}

std::shared_ptr<SSL_CTX> SharedContext()
{
    const std::lock_guard lock(g_contextLock);
    // Built on the first call and again after each TrustAuthorities reset. A failed build leaves
    // the pointer empty, so the next call tries again.
    if (!g_context)
        g_context = MakeContext(g_authorities);
    return g_context;
}

// The texts the rest of the program (and the user) know for these failures.
QString ProblemText(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return QSslError(QSslError::UnableToGetIssuerCertificate).errorString();
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return QSslError(QSslError::UnableToDecryptCertificateSignature).errorString();
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return QSslError(QSslError::UnableToDecodeIssuerPublicKey).errorString();
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return QSslError(QSslError::CertificateSignatureFailed).errorString();
    case X509_V_ERR_CERT_NOT_YET_VALID: return QSslError(QSslError::CertificateNotYetValid).errorString();
    case X509_V_ERR_CERT_HAS_EXPIRED: return QSslError(QSslError::CertificateExpired).errorString();
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: return QSslError(QSslError::InvalidNotBeforeField).errorString();
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return QSslError(QSslError::InvalidNotAfterField).errorString();
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return QSslError(QSslError::SelfSignedCertificate).errorString();
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return QSslError(QSslError::SelfSignedCertificateInChain).errorString();
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString();
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QSslError(QSslError::UnableToVerifyFirstCertificate).errorString();
    case X509_V_ERR_CERT_REVOKED: return QSslError(QSslError::CertificateRevoked).errorString();
    case X509_V_ERR_INVALID_CA: return QSslError(QSslError::InvalidCaCertificate).errorString();
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return QSslError(QSslError::PathLengthExceeded).errorString();
    case X509_V_ERR_INVALID_PURPOSE: return QSslError(QSslError::InvalidPurpose).errorString();
    case X509_V_ERR_CERT_UNTRUSTED: return QSslError(QSslError::CertificateUntrusted).errorString();
    case X509_V_ERR_CERT_REJECTED: return QSslError(QSslError::CertificateRejected).errorString();
    // Both mismatches read as Qt's host-name text, since the constructor asks for a check of
    // either the name or the address, never both.
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return QSslError(QSslError::HostNameMismatch).errorString();
    default: return QString::fromLatin1(X509_verify_cert_error_string(error));
    }
}

// The peer's certificate, owned by the caller's pointer.
std::unique_ptr<X509, void (*)(X509*)> PeerCertificate(const SSL* ssl)
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // Both branches hand back a new reference to the certificate, which the deleter releases with
    // X509_free.
    return {SSL_get1_peer_certificate(ssl), X509_free};
#else
    return {SSL_get_peer_certificate(ssl), X509_free};
#endif
}

} // namespace

TTlsChannel::TTlsChannel(QByteArrayView host)
{
    const std::shared_ptr<SSL_CTX> context = SharedContext();
    // The local shared pointer only lives for this call; SSL_new takes its own reference to the
    // context.
    m_ssl = context ? SSL_new(context.get()) : nullptr; // holds the context while it lives
    if (!m_ssl) {
        SetFailure();
        return;
    }
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    // With -1, reading an empty input buffer reports "retry". SSL_do_handshake and SSL_read
    // therefore answer WANT_READ instead of treating it as the end of the stream.
    BIO_set_mem_eof_return(m_in, -1); // nothing received yet is no end of the stream
    // From here m_ssl owns both buffers and frees them in SSL_free.
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_connect_state(m_ssl);
    // This lets the static Verified callback find the channel a chain belongs to.
    SSL_set_app_data(m_ssl, this);
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, &TTlsChannel::Verified);
    const QByteArray name = host.toByteArray();
    X509_VERIFY_PARAM* check = SSL_get0_param(m_ssl);
    // A wildcard may only be a whole label, so "*.example.com" matches but "w*.example.com" does
    // not.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A literal address is checked against the certificate's IP entries and sends no SNI name. A
    // host name is sent as SNI and must match the certificate.
    if (QHostAddress().setAddress(QString::fromLatin1(name))) {
        X509_VERIFY_PARAM_set1_ip_asc(check, name.constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl, name.constData());
        X509_VERIFY_PARAM_set1_host(check, name.constData(), size_t(name.size()));
    }
}

TTlsChannel::~TTlsChannel()
{
    if (m_ssl)
        SSL_free(m_ssl); // and both buffers
}

void TTlsChannel::TrustAuthorities(const QStringList& pemFiles)
{
    const std::lock_guard lock(g_contextLock);
    g_authorities = pemFiles;
    g_context.reset(); // channels still open keep theirs
}

void TTlsChannel::Prepare()
{
    // The result is discarded; only building the context matters.
    SharedContext();
}

void TTlsChannel::PrepareBeside()
{
    // SharedContext holds the lock while it builds. A connection opened meanwhile waits for this
    // build instead of starting a second one.
    QThreadPool::globalInstance()->start([] { Prepare(); });
}

int TTlsChannel::Verified(int ok, X509_STORE_CTX* context)
{
    // OpenSSL calls this for each certificate in the chain. On a failure, the channel is found
    // through the store's SSL and that SSL's app data.
    if (!ok) {
        const auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (auto* channel = ssl ? static_cast<TTlsChannel*>(SSL_get_app_data(ssl)) : nullptr)
            channel->NoteProblem(X509_STORE_CTX_get_error(context));
    }
    return 1; // the handshake goes on; the owner decides before it sends anything
}

void TTlsChannel::NoteProblem(int error)
{
    const QString text = ProblemText(error);
    // The same error reported at several depths of the chain is listed once.
    if (!m_problems.contains(text))
        m_problems.append(text);
}

void TTlsChannel::SetFailure()
{
    // This takes the earliest queued error. With nothing queued there is no OpenSSL text, so the
    // end-of-handshake wording is used.
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        m_failure = "the connection ended during the handshake";
        return;
    }
    char text[256];
    // ERR_error_string_n cuts the text to fit the 256 bytes, its terminator included.
    ERR_error_string_n(code, text, sizeof text);
    m_failure = text;
    ERR_clear_error();
}

void TTlsChannel::Feed(const char* bytes, qsizetype size)
{
    if (m_in && size > 0)
        BIO_write(m_in, bytes, int(size));
}

qsizetype TTlsChannel::TakeOutput(char* buffer, qsizetype size)
{
    // Returns the number of bytes copied, at most size. Callers repeat the call until it returns 0
    // to drain every record.
    if (!m_out || BIO_ctrl_pending(m_out) == 0)
        return 0;
    const int got = BIO_read(m_out, buffer, int(std::min<qsizetype>(size, INT_MAX)));
    return got > 0 ? got : 0;
}

TTlsChannel::Step TTlsChannel::Handshake()
{
    if (!m_ssl)
        return Step::Failed;
    if (m_established)
        return Step::Done;
    // Clearing first ensures that SSL_get_error and SetFailure see only this call's errors.
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_established = true;
        // Without a peer certificate the callback never reports anything, so its absence is added
        // to the problems here.
        if (!PeerCertificate(m_ssl))
            m_problems.append(QSslError(QSslError::NoPeerCertificate).errorString());
        return Step::Done;
    }
    const int error = SSL_get_error(m_ssl, result);
    // WANT_WRITE counts as WantMore too: the records wait in the output buffer for TakeOutput, and
    // the handshake goes on once the answer is fed in.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return Step::WantMore;
    SetFailure();
    return Step::Failed;
}

qint64 TTlsChannel::Read(char* buffer, qsizetype size)
{
    // Before the handshake ends, this returns 0, the same as "more bytes needed".
    if (!m_established)
        return 0;
    ERR_clear_error();
    const int got = SSL_read(m_ssl, buffer, int(std::min<qsizetype>(size, INT_MAX)));
    if (got > 0)
        return got;
    const int error = SSL_get_error(m_ssl, got);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return 0;
    // The peer closed the TLS stream in order; any other error is recorded and gives Failure.
    if (error == SSL_ERROR_ZERO_RETURN)
        return Closed;
    SetFailure();
    return Failure;
}

bool TTlsChannel::Write(QByteArrayView bytes)
{
    if (!m_established)
        return false;
    if (bytes.isEmpty())
        return true;
    ERR_clear_error();
    // The output buffer takes everything at once: a whole write or a failure.
    const int written = SSL_write(m_ssl, bytes.data(), int(std::min<qsizetype>(bytes.size(), INT_MAX)));
    if (written == bytes.size())
        return true;
    SetFailure();
    return false;
}

bool TTlsChannel::HasPending() const
{
    // m_in holds records not yet processed, and SSL_pending counts bytes already decrypted. Either
    // means Read can return more without a new socket read.
    return m_ssl && (BIO_ctrl_pending(m_in) > 0 || SSL_pending(m_ssl) > 0);
}

QByteArray TTlsChannel::Fingerprint() const
{
    if (!m_ssl)
        return {};
    const auto certificate = PeerCertificate(m_ssl);
    if (!certificate)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!X509_digest(certificate.get(), EVP_sha256(), digest, &size))
        return {};
    // A SHA-256 digest is 32 bytes, so this is 64 lower-case hex characters. It is empty when
    // there is no certificate or the digest fails.
    return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
}

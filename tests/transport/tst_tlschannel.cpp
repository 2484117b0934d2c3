#include "tests/support/dovecot.h"
#include "transport/tlschannel.h"

#include <QSslError>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/ssl.h>

#include <memory>

namespace {

// The server's end of one connection, in memory: OpenSSL with the test certificate.
class TestServerEnd {
public:
    TestServerEnd(const QString& certificateFile, const QString& keyFile)
        : m_context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free)
    {
        SSL_CTX_use_certificate_chain_file(m_context.get(), QFile::encodeName(certificateFile).constData());
        SSL_CTX_use_PrivateKey_file(m_context.get(), QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM);
        m_ssl = SSL_new(m_context.get());
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(m_in, -1);
        SSL_set_bio(m_ssl, m_in, m_out);
        SSL_set_accept_state(m_ssl);
    }
    ~TestServerEnd() { SSL_free(m_ssl); }

    // Moves bytes both ways until neither side has more to say; true when both ends
    // finished the handshake.
    bool Handshake(TTlsChannel& client)
    {
        TTlsChannel::Step step = TTlsChannel::Step::WantMore;
        for (int round = 0; round < 20; ++round) {
            step = client.Handshake();
            ToServer(client);
            SSL_do_handshake(m_ssl);
            const QByteArray back = Output();
            client.Feed(back.constData(), back.size());
            if (step == TTlsChannel::Step::Failed)
                return false;
            if (step == TTlsChannel::Step::Done && SSL_is_init_finished(m_ssl) && back.isEmpty())
                return true;
        }
        return false;
    }
    void ToServer(TTlsChannel& client)
    {
        char bytes[65536];
        for (qsizetype size; (size = client.TakeOutput(bytes, sizeof bytes)) > 0;)
            BIO_write(m_in, bytes, int(size));
    }
    // Protected records of the server, each text its own record.
    QByteArray Records(const QList<QByteArray>& texts)
    {
        for (const QByteArray& text : texts)
            SSL_write(m_ssl, text.constData(), int(text.size()));
        return Output();
    }
    QByteArray Close()
    {
        SSL_shutdown(m_ssl);
        return Output();
    }

private:
    QByteArray Output()
    {
        QByteArray bytes;
        char chunk[65536];
        for (int got; (got = BIO_read(m_out, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, got);
        return bytes;
    }

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> m_context;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
};

QByteArray ReadOnce(TTlsChannel& client, qint64* result = nullptr)
{
    char buffer[65536];
    const qint64 got = client.Read(buffer, sizeof buffer);
    if (result)
        *result = got;
    return got > 0 ? QByteArray(buffer, got) : QByteArray();
}

} // namespace

// The TLS layer alone, against an OpenSSL server in the same process: the certificate
// check, the records read one at a time with what is left announced, and the ends of
// a stream.
class TestTlsChannel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void certificateCheck_data();
    void certificateCheck();
    void recordsLeftAreAnnounced();
    void endsOfTheStream();

private:
    QTemporaryDir m_dir;
    TestCertificates m_authority;
    QString m_certificate, m_key;
};

void TestTlsChannel::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(TestCertificates::MakeAuthority(m_dir.filePath("ca"), &m_authority, &error), qPrintable(error));
    QVERIFY2(m_authority.MakeServer("server", "localhost", &m_certificate, &m_key, &error), qPrintable(error));
}

void TestTlsChannel::cleanupTestCase()
{
    TTlsChannel::TrustAuthorities({});
}

void TestTlsChannel::certificateCheck_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("problem"); // empty: it passes
    QTest::newRow("trusted authority, its name") << true << QByteArray("localhost") << QString();
    QTest::newRow("trusted authority, another name")
        << true << QByteArray("mail.example.com") << QSslError(QSslError::HostNameMismatch).errorString();
    QTest::newRow("trusted authority, an address")
        << true << QByteArray("127.0.0.1") << QSslError(QSslError::HostNameMismatch).errorString();
    QTest::newRow("unknown authority")
        << false << QByteArray("localhost") << QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString();
}

// The handshake always ends; what the check found waits for the caller's decision,
// with the certificate's fingerprint.
void TestTlsChannel::certificateCheck()
{
    QFETCH(bool, trusted);
    QFETCH(QByteArray, host);
    QFETCH(QString, problem);
    TTlsChannel::TrustAuthorities(trusted ? QStringList{m_authority.authorityFile} : QStringList{});
    TestServerEnd server(m_certificate, m_key);
    TTlsChannel client(host);
    QVERIFY(server.Handshake(client));
    QVERIFY(client.Established());
    if (problem.isEmpty())
        QCOMPARE(client.Problems(), QStringList());
    else
        QVERIFY2(client.Problems().contains(problem), qPrintable(client.Problems().join(QLatin1Char('\n'))));
    QCOMPARE(client.Fingerprint(), TestCertificates::FingerprintOf(m_certificate));
}

// Records already taken from the socket wait in the layer: no signal of the socket
// will tell of them again, so the layer must.
void TestTlsChannel::recordsLeftAreAnnounced()
{
    TTlsChannel::TrustAuthorities({m_authority.authorityFile});
    TestServerEnd server(m_certificate, m_key);
    TTlsChannel client("localhost");
    QVERIFY(server.Handshake(client));
    ReadOnce(client); // what the server sent after its handshake (session tickets)
    QVERIFY(!client.HasPending());
    const QByteArray records = server.Records({"+OK first\r\n", "+OK second\r\n", "+OK third\r\n"});
    // Half of the first record: nothing to read yet, and more is needed.
    client.Feed(records.constData(), 10);
    qint64 result = 1;
    QCOMPARE(ReadOnce(client, &result), QByteArray());
    QCOMPARE(result, 0);
    client.Feed(records.constData() + 10, records.size() - 10);
    QByteArray read;
    QList<bool> pendingAfter;
    for (int i = 0; i < 3; ++i) {
        read += ReadOnce(client);
        pendingAfter << client.HasPending();
    }
    QCOMPARE(read, QByteArray("+OK first\r\n+OK second\r\n+OK third\r\n"));
    QCOMPARE(pendingAfter, (QList<bool>{true, true, false}));
}

void TestTlsChannel::endsOfTheStream()
{
    TTlsChannel::TrustAuthorities({m_authority.authorityFile});
    {
        // The server's close_notify: the orderly end.
        TestServerEnd server(m_certificate, m_key);
        TTlsChannel client("localhost");
        QVERIFY(server.Handshake(client));
        const QByteArray close = server.Close();
        client.Feed(close.constData(), close.size());
        qint64 result = 0;
        while (ReadOnce(client, &result).size() > 0)
            ;
        QCOMPARE(result, TTlsChannel::Closed);
    }
    {
        // A record changed on the way is a failure, never text.
        TestServerEnd server(m_certificate, m_key);
        TTlsChannel client("localhost");
        QVERIFY(server.Handshake(client));
        ReadOnce(client);
        QByteArray records = server.Records({"+OK genuine\r\n"});
        records[records.size() - 3] = char(records[records.size() - 3] ^ 0x20);
        client.Feed(records.constData(), records.size());
        qint64 result = 0;
        QCOMPARE(ReadOnce(client, &result), QByteArray());
        QCOMPARE(result, TTlsChannel::Failure);
        QVERIFY(!client.FailureText().isEmpty());
    }
    {
        // Clear text where the handshake should be.
        TTlsChannel client("localhost");
        QCOMPARE(client.Handshake(), TTlsChannel::Step::WantMore);
        const QByteArray clear = "+OK POP3 ready\r\n";
        client.Feed(clear.constData(), clear.size());
        QCOMPARE(client.Handshake(), TTlsChannel::Step::Failed);
        QVERIFY(!client.FailureText().isEmpty());
        QVERIFY(!client.Established());
    }
}

QTEST_GUILESS_MAIN(TestTlsChannel)
#include "tst_tlschannel.moc"

#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// A private certificate authority for TLS tests, made with openssl in folder: its
// certificate, and server certificates it signed (PEM, key beside).
struct TestCertificates {
    QString folder;
    QString authorityFile;
    // Makes the authority's key and certificate; returns false with a reason in *error.
    static bool MakeAuthority(const QString& folder, TestCertificates* made, QString* error);
    // Signs a fresh key for the DNS name (files name.pem and name.key).
    bool MakeServer(const QString& name, const QByteArray& dnsName, QString* certificateFile, QString* keyFile,
                    QString* error) const;
    // The SHA-256 of the first certificate in a PEM file, lower-case hex as the
    // accounts store it; empty when the file holds none.
    static QByteArray FingerprintOf(const QString& certificateFile);
};

// A private Dovecot POP3 and IMAP server on 127.0.0.1 for integration tests, benchmarks and
// the demo: its own configuration, passwd-file user and maildir under one folder,
// started in the background and stopped by its PID. Works as root (the mailbox then
// belongs to "nobody") and as a normal user.
class DovecotServer {
public:
    struct Options {
        int messages = 0;
        QByteArray user = "tester";
        QByteArray password = "secret";
        int minBodyBytes = 200;
        int maxBodyBytes = 4000;
        // With a certificate: STLS on Port() and POP3S on TlsPort().
        QString certificateFile;
        QString keyFile;
        // The SASL mechanisms offered (Dovecot's auth_mechanisms); with "apop" the
        // greeting carries a time stamp.
        QByteArray mechanisms = "plain login";
        // More users of the same mailbox: the name and the password field as the
        // passwd-file holds it ("{SCRAM-SHA-256}..." from doveadm pw, "{PLAIN}...").
        QList<QPair<QByteArray, QByteArray>> moreUsers;
        // With a URL: XOAUTH2 and OAUTHBEARER tokens are checked by this RFC 7662
        // introspection endpoint (an "oauth2" password database).
        QByteArray introspectionUrl;
    };

    DovecotServer() = default;
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;
    ~DovecotServer() { Stop(); }

    // Writes everything into folder (created if missing) and starts the server.
    // Returns false with a reason in *error.
    bool Start(const QString& folder, const Options& options, QString* error);
    // Stops the server started here; does nothing when none runs.
    void Stop();
    // Lets every user pass through folder, so that the servers' folders inside it can
    // be reached by the mail user (a temporary folder is closed to others).
    static void LetMailUserThrough(const QString& folder);
    // Stops the server whose files are in folder (started by another process).
    static bool StopIn(const QString& folder, QString* error);

    quint16 Port() const { return m_port; }
    // The end of the server's log (each log-in is logged with its "method=").
    QString Log() const;
    // The password field of doveadm pw for a scheme ("SCRAM-SHA-256"); empty when it fails.
    static QByteArray HashPassword(const QByteArray& scheme, const QByteArray& password);
    quint16 TlsPort() const { return m_tlsPort; }
    // IMAP of the same mailbox: STARTTLS on ImapPort() with a certificate, IMAPS on
    // ImapTlsPort() (0 without one). The folders Junk and Trash are marked for it.
    quint16 ImapPort() const { return m_imapPort; }
    quint16 ImapTlsPort() const { return m_imapTlsPort; }
    qint64 Pid() const { return m_pid; }
    QString Folder() const { return m_folder; }
    // Adds a message with one base64 attachment of the given size to the maildir of
    // the server whose files are in folder; it waits behind the generated ones.
    static bool AddLargeMessage(const QString& folder, qint64 attachmentBytes, QString* error);
    // The attachment ("large.bin") of such a message.
    static QByteArray LargeAttachment(qint64 bytes);

    // The Message-IDs of the messages now in the maildir.
    QSet<QByteArray> MessageIdsInMailbox() const;

    // The generated message number n (1-based) as stored, with LF line ends.
    static QByteArray MakeMessage(int n, const Options& options);
    // The attachment of message n (every fifth message is multipart with one).
    static QByteArray AttachmentOf(int n, const Options& options);

private:
    QString m_folder;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    quint16 m_imapPort = 0;
    quint16 m_imapTlsPort = 0;
    qint64 m_pid = 0;
};

/*
 * Drives TPop3Session against a Dovecot server started once in a temporary directory with a
 * mailbox of 200 generated messages. It checks both what the client reads and what the client
 * leaves on the server. Summaries and the attachment are compared with DovecotServer's generators
 * for the same message number and options, so the checks hold whatever content is generated.
 * QtTest runs the slots in declaration order, so resetKeepsEverything must leave all 200 messages,
 * and deletesExactlyTheChosenMessages, which removes three, comes last.
 */
#include "tests/support/dovecot.h"
#include "pop3/pop3session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The POP3 client against a real Dovecot with a generated mailbox.
class TestPop3Dovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readsEverySummary();
    void refusesWrongPassword();
    void retrievesAttachment();
    void resetKeepsEverything();
    void deletesExactlyTheChosenMessages();

private:
    // Also the highest message number; deletesExactlyTheChosenMessages deletes message 200.
    static constexpr int kMessages = 200;

    // Logs in and fetches every summary from inside the connect event, as the
    // programs do; returns the Message-ID of each message number (index 0 unused).
    QList<QByteArray> FetchAll(TPop3Session& session);
    // Points the session at the server with the generated mailbox's user and password.
    void Aim(TPop3Session& session) const;

    QTemporaryDir m_dir;
    DovecotServer m_server;
    DovecotServer::Options m_options;
};

void TestPop3Dovecot::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_options.messages = kMessages;
    QString error;
    QVERIFY2(m_server.Start(m_dir.path(), m_options, &error), qPrintable(error));
}

void TestPop3Dovecot::Aim(TPop3Session& session) const
{
    session.Host = "127.0.0.1";
    session.Port = m_server.Port();
    session.TimeOut = 30000;
    session.UserID = m_options.user;
    session.Password = m_options.password;
}

QList<QByteArray> TestPop3Dovecot::FetchAll(TPop3Session& session)
{
    // The empty first entry makes ids[n] the Message-ID of message n.
    QList<QByteArray> ids{QByteArray()};
    session.OnConnect = [&] {
        for (int n = 1; n <= session.MessageCount(); ++n) {
            session.RetrieveSummary(n);
            ids << session.Summary().MessageId;
        }
    };
    session.Connect();
    // Cleared because the handler refers to ids, a local that ends with this call; a later Connect
    // on the same session would otherwise use it.
    session.OnConnect = nullptr;
    return ids;
}

void TestPop3Dovecot::readsEverySummary()
{
    TPop3Session session;
    Aim(session);
    QList<TSummary> summaries;
    session.OnConnect = [&] {
        for (int n = 1; n <= session.MessageCount(); ++n) {
            session.RetrieveSummary(n);
            summaries << session.Summary();
        }
    };
    session.Connect();
    QCOMPARE(session.MessageCount(), kMessages);
    QCOMPARE(summaries.size(), kMessages);
    for (int n = 1; n <= kMessages; ++n) {
        const TSummary& s = summaries[n - 1];
        const QByteArray stored = DovecotServer::MakeMessage(n, m_options);
        QCOMPARE(s.MessageId, "<quarrow-" + QByteArray::number(n) + "@example.test>");
        // Field values keep the space after the colon, hence the leading space.
        QVERIFY(s.Subject.startsWith(' ') && s.Subject.endsWith(" #" + QByteArray::number(n)));
        QVERIFY(s.From.startsWith(' '));
        // LIST counts the message as sent: every line ending as CR LF.
        QCOMPARE(s.Bytes, int(stored.size() + stored.count('\n')));
        // Header keeps both the empty line that ends the header and the "." terminator of the
        // multi-line reply, in that order.
        QCOMPARE(s.Header.last(), QByteArray("."));
        QCOMPARE(s.Header.at(s.Header.size() - 2), QByteArray());
        QCOMPARE(s.Header.FieldValue("message-id"), " " + s.MessageId);
        // Only some generated messages carry X-Priority, so the expectation is read from the
        // stored message itself.
        const bool hasPriority = stored.contains("\nX-Priority: ");
        QCOMPARE(!s.Header.FieldValue("X-Priority").isEmpty(), hasPriority);
    }
    session.Disconnect();
    QVERIFY(!session.Connected());
}

void TestPop3Dovecot::refusesWrongPassword()
{
    TPop3Session session;
    Aim(session);
    session.Password = "wrong";
    int asked = 0;
    // The handler supplies the right password, so the second attempt logs in.
    session.OnAuthenticationFailed = [&](bool& handled) {
        ++asked;
        session.Password = m_options.password;
        handled = true;
    };
    bool connected = false;
    session.OnConnect = [&] { connected = true; };
    session.Connect(); // the second round logs in on the same connection
    QCOMPARE(asked, 1);
    QVERIFY(connected);
    QCOMPARE(session.MessageCount(), kMessages);
    session.Disconnect();

    session.Password = "wrong";
    // Without a handler, the first refusal ends Connect with an exception.
    session.OnAuthenticationFailed = nullptr;
    try {
        session.Connect();
        QFAIL("logged in with a wrong password");
    } catch (const Exception& error) {
        QVERIFY2(error.Message().startsWith("Authentication failed\n\nThe server said: -ERR [AUTH]"), error.what());
    }
    QVERIFY(!session.Connected());
}

void TestPop3Dovecot::retrievesAttachment()
{
    TPop3Session session;
    Aim(session);
    // Receives the extracted attachment and is removed at the end of the test.
    QTemporaryDir folder;
    session.AttachFilePath = QFile::encodeName(folder.path()) + "/";
    session.Connect();
    session.RetrieveMessage(5); // multipart: a text part and a base64 attachment
    const TMailMessage& m = session.MailMessage();
    QCOMPARE(m.MessageId, QByteArray("<quarrow-5@example.test>"));
    QCOMPARE(m.Attachments, QList<QByteArray>{"data5.bin"});
    QVERIFY(m.Body.size() > 1);
    // In Body, the attachment's part is replaced by a note that names the extracted file.
    QCOMPARE(m.Body.last(), QByteArray("\r\nFile \"data5.bin\" extracted"));
    QFile file(folder.filePath("data5.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file on disk equals the decoded attachment that the generator made for message 5.
    QCOMPARE(file.readAll(), DovecotServer::AttachmentOf(5, m_options));
    session.Disconnect();
}

void TestPop3Dovecot::resetKeepsEverything()
{
    TPop3Session session;
    Aim(session);
    session.Connect();
    session.DeleteMessage(1);
    session.DeleteMessage(2);
    // RSET before QUIT undoes both deletion marks, so the session's end removes nothing.
    session.Reset();
    session.Disconnect();
    // All 200 messages remain, which the tests after this one rely on.
    QCOMPARE(m_server.MessageIdsInMailbox().size(), kMessages);
}

void TestPop3Dovecot::deletesExactlyTheChosenMessages()
{
    TPop3Session session;
    Aim(session);
    const QList<QByteArray> ids = FetchAll(session);
    QCOMPARE(ids.size(), kMessages + 1);
    // Every Message-ID except those of the deleted numbers. The comparison is done as sets because
    // mailbox order need not follow message numbers.
    QSet<QByteArray> expected(ids.begin() + 1, ids.end());
    // A low number, a middle number and the last number, so the top of the range is covered.
    for (int n : {7, 100, 200}) {
        session.DeleteMessage(n);
        expected.remove(ids[n]);
    }
    // The server removes the marked messages only when the session ends, so the mailbox is read
    // after Disconnect.
    session.Disconnect();
    QCOMPARE(expected.size(), kMessages - 3);
    QCOMPARE(m_server.MessageIdsInMailbox(), expected);

    // The server agrees: the next session counts three fewer.
    TPop3Session again;
    Aim(again);
    again.Connect();
    QCOMPARE(again.MessageCount(), kMessages - 3);
    again.Disconnect();
}

QTEST_GUILESS_MAIN(TestPop3Dovecot)
#include "tst_pop3dovecot.moc"

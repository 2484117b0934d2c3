// Tidewatch on an IMAP account of a private Dovecot: a check only looks, and between
// checks a session waits for news, so that mail is announced as it arrives.
#include "checker/checkersettings.h"
#include "checker/mailcheck.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "tests/support/dovecot.h"
#include "transport/mailbox.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestCheckerImap : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void announcesMailAsItArrives();

private:
    QTemporaryDir m_dir;
    DovecotServer m_server;
};

void TestCheckerImap::initTestCase()
{
    QVERIFY(m_dir.isValid());
    DovecotServer::LetMailUserThrough(m_dir.path());
    DovecotServer::Options options;
    options.messages = 3;
    QString error;
    QVERIFY2(m_server.Start(m_dir.filePath("dovecot"), options, &error), qPrintable(error));
}

void TestCheckerImap::announcesMailAsItArrives()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_dir.filePath("registry"));
    TNoDialUp dialUp;
    TMailCheck::Services services;
    services.dialUp = &dialUp;
    services.registry = &registry;
    services.seenPath = m_dir.filePath("Seen.json");
    services.rulesFolder = m_dir.path();
    TCheckerSettings settings;
    TWatchedAccount account;
    account.Name = "Box";
    account.User = "tester";
    account.Pass = "secret";
    account.Host = "127.0.0.1";
    account.Port = m_server.ImapPort();
    account.TOut = 1;
    account.Protocol = int(TMailProtocol::Imap);
    TMailCheck check(services, settings, account);
    QSignalSpy checked(&check, &TMailCheck::Checked);

    check.Check();
    QVERIFY(checked.wait(20000));
    QVERIFY2(!check.LastFailed(), qPrintable(check.FailureText()));
    QCOMPARE(check.Waiting(), 3);
    QCOMPARE(check.FreshNumbers().size(), 3);
    // The session that waits for news is no check in progress.
    QTRY_VERIFY_WITH_TIMEOUT(check.WaitingForNews(), 20000);
    QVERIFY(!check.InProgress());

    // A message delivered while the session waits is announced without waiting for the
    // interval (the pause lets the wait's session open and start waiting first).
    QTest::qWait(1500);
    QString error;
    QVERIFY2(DovecotServer::AddLargeMessage(m_server.Folder(), 100, &error), qPrintable(error));
    QVERIFY(checked.wait(20000));
    QCOMPARE(check.Waiting(), 4);
    QCOMPARE(check.FreshNumbers().size(), 1);
    QVERIFY(check.Session()->ReadOnly);

    // One delivered at once after a check, before the wait's session has opened, is
    // news all the same (a size of its own: the file's name follows it).
    QVERIFY2(DovecotServer::AddLargeMessage(m_server.Folder(), 101, &error), qPrintable(error));
    QVERIFY(checked.wait(20000));
    QCOMPARE(check.Waiting(), 5);

    // And it goes on waiting; the program's end gives the wait up.
    QTRY_VERIFY_WITH_TIMEOUT(check.WaitingForNews(), 20000);
    check.Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!check.WaitingForNews(), 20000);
    QVERIFY(!check.InProgress());
}

QTEST_GUILESS_MAIN(TestCheckerImap)
#include "tst_checkerimap.moc"

// The tray checker: the periodic check against Dovecot and a scripted server, the
// tray's menu, and the account published by the sweeper. The list window and the
// settings window have tests of their own (tst_checkerwindows.cpp).
#include "accounts/accform.h"
#include "accounts/accountsecrets.h"
#include "accounts/accpropform.h"
#include "accounts/learnedsettings.h"
#include "data/seenmessages.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "accounts/publish.h"
#include "checker/checkerform.h"
#include "checker/messagesform.h"
#include "data/tablemodel.h"
#include "platform/dialup.h"
#include "platform/notification.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "tests/checker/checkerfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"
#include "tests/support/modal.h"
#include "tests/support/secretdoubles.h"
#include "tests/support/singleinstance.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTimer>

class TestChecker : public QObject {
    Q_OBJECT
private slots:
    void checksDovecot();
    void untrustedCertificateFailsTheCheck_data();
    void untrustedCertificateFailsTheCheck();
    void emptyMailbox();
    void secretsOfThePublishedAccount_data();
    void secretsOfThePublishedAccount();
    void notificationsAreText_data();
    void notificationsAreText();
    void noNotificationServiceNorTrayMessage();
    void refusedPasswordAndNextTick();
    void hintSaysWhyTheCheckFailed_data();
    void hintSaysWhyTheCheckFailed();
    void mailStaysNewUntilLookedAt_data();
    void mailStaysNewUntilLookedAt();
    void learnedFilterCountsForTheSweep();
    void learnedFilterNamesUnsureApart();
    void failureInFillEndsTheSession();
    void withoutUidlTheSummaryCounts();
    void neverOverlaps();
    void exitDuringStalledHandshake();
    void intervalAndDisable();
    void checkNow();
    void sweeperPublishesCheckerUses();
    void singleInstance();
};

// A three-message mailbox: three rows, the caption, the window shown, one sound and
// one notification for the first check; a second check of the same mail announces
// nothing, nor does a restart, but the mail stays new until the user has looked at the
// list; a new message announces one, and says how many the rules would sweep; every
// check ends with one hang-up (BreakRC by default).
void TestChecker::checksDovecot()
{
    QTemporaryDir serverDir;
    DovecotServer server;
    DovecotServer::Options options;
    options.messages = 3;
    QString error;
    QVERIFY2(server.Start(serverDir.path(), options, &error), qPrintable(error));
    Checker c(server.Port());
    c.form->CheckerSettings.Sound = true;
    c.form->CheckerSettings.SoundFile = "/snd/new.wav";
    QVERIFY(!c.form->MessagesForm->isVisible());
    auto bold = [&](int row) {
        const QModelIndex index = c.form->MessagesForm->MailModel->index(row, 1);
        return c.form->MessagesForm->MailModel->data(index, Qt::FontRole).value<QFont>().bold();
    };
    QCOMPARE(c.Caption(), TMessagesForm::NotCheckedCaption);
    QCOMPARE(c.form->TrayFace(), QByteArray("QRTW_ICON_ENABLED"));
    for (int check = 1; check <= 2; ++check) {
        QVERIFY(c.Check());
        QCOMPARE(c.Table()->RecordCount(), 3);
        // Shown by the check, not looked at by the user: still new at the second check.
        QCOMPARE(c.Caption(), QString("Tidewatch messages list: 3 message(s), 3 new"));
        // The tray says what waits, and its face changes with it.
        QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: 3 message(s) wait, 3 new"));
        QCOMPARE(c.form->TrayFace(), QByteArray("QRTW_ICON_NEW_MAIL"));
        QVERIFY(c.form->MessagesForm->isVisible());
        QCOMPARE(c.sounds.played.size(), 1);
        QCOMPARE(c.notified.size(), 1);
        QVERIFY(bold(0));
        QCOMPARE(c.dialUp.hangUps, check);
        QVERIFY(!c.form->CheckInProgress() && !c.form->MailChecker->Connected());
        QVERIFY(c.form->MessagesForm->ClearListItem->isEnabled());
    }
    for (int row = 0; row < 3; ++row)
        QCOMPARE(c.Table()->IntegerAt(row, c.Table()->FieldNo("MM_Number")), row + 1);
    QCOMPARE(server.MessageIdsInMailbox().size(), 3); // nothing deleted
    QCOMPARE(c.notified.first(), QString("3 new"));

    // The same mail after a restart: announced before, so nothing is announced, and
    // still new; once the user has looked at the list, new no more.
    c.Start();
    QVERIFY(c.Check());
    QCOMPARE(c.Table()->RecordCount(), 3);
    QCOMPARE(c.notified.size(), 1);
    QVERIFY(!c.form->MessagesForm->isVisible());
    QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: 3 message(s) wait, 3 new"));
    c.form->ListItem->trigger();
    c.form->ListItem->trigger();
    QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: 3 message(s) wait, 0 new"));
    QCOMPARE(c.form->TrayFace(), QByteArray("QRTW_ICON_MAIL"));
    QVERIFY(!bold(0));
    QVERIFY(c.Check());
    QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: 3 message(s) wait, 0 new"));

    // Everyone is blocked but a friend; a new message of the friend's is announced alone
    // and the caption counts what the blocklist would sweep.
    QFile blocklist(c.dir.filePath("blocklist.txt"));
    QVERIFY(blocklist.open(QIODevice::WriteOnly));
    blocklist.write("*\n");
    blocklist.close();
    QFile friends(c.dir.filePath("friends.txt"));
    QVERIFY(friends.open(QIODevice::WriteOnly));
    friends.write("big@example.com\n");
    friends.close();
    QVERIFY2(DovecotServer::AddLargeMessage(serverDir.path(), 100, &error), qPrintable(error));
    QString text;
    c.form->Notify = [&](const QString& title, const QString& body) {
        c.notified << title;
        text = body;
    };
    QVERIFY(c.Check());
    QCOMPARE(c.Table()->RecordCount(), 4);
    QCOMPARE(c.notified.size(), 2);
    // The notification counts over the new messages (the friend's is not for the
    // sweep), the caption over all; the list says which rows are for the sweep and why.
    QCOMPARE(c.notified.last(), QString("1 new"));
    QCOMPARE(c.Caption(), QString("Tidewatch messages list: 4 message(s), 1 new, 3 of all for the sweep"));
    QCOMPARE(text, QString("Big Sender <big@example.com>: Large attachment"));
    QVERIFY(!bold(0) && bold(3));
    const QAbstractItemModel* model = c.form->MessagesForm->MailModel;
    QCOMPARE(model->headerData(6, Qt::Horizontal).toString(), QString("For the sweep"));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(model->data(model->index(row, 6)).toString(), QString("blocklist: *"));
    QCOMPARE(model->data(model->index(3, 6)).toString(), QString());
    QCOMPARE(model->data(model->index(3, 2), Qt::ToolTipRole).toString(), QString("New: not looked at yet"));
    QCOMPARE(model->data(model->index(0, 2), Qt::ToolTipRole).toString(), QString("For the sweep: blocklist: *"));

    // With nothing remembered, all four are new and the friend's is named first; the
    // blocklist is empty now and a filter the sweeper published (every sender with an
    // @) marks the others.
    QFile::remove(c.dir.filePath("Seen.json"));
    QVERIFY(blocklist.open(QIODevice::WriteOnly | QIODevice::Truncate));
    blocklist.close();
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    c.registry->WriteString("Filters", R"([{"name":"All","afterFill":true,"useFrom":true,"fromMode":2,"from":"@"}])");
    c.registry->CloseKey();
    c.Start();
    c.form->Notify = [&](const QString& title, const QString& body) {
        c.notified << title;
        text = body;
    };
    QVERIFY(c.Check());
    QCOMPARE(c.notified.last(), QString("4 new, 3 for the sweep"));
    QVERIFY(text.startsWith("Big Sender <big@example.com>: Large attachment\n"));
    QVERIFY(text.endsWith("\n..."));
}

void TestChecker::untrustedCertificateFailsTheCheck_data()
{
    QTest::addColumn<int>("security");
    QTest::newRow("TLS") << int(TSecurity::Tls);
    QTest::newRow("STARTTLS") << int(TSecurity::StartTls);
}

// No one can answer a question here: a certificate of an authority the system does
// not know fails the check quietly; once the sweeper publishes its fingerprint (the
// user trusted it there), the checks succeed over TLS.
void TestChecker::untrustedCertificateFailsTheCheck()
{
    QFETCH(int, security);
    QTemporaryDir dir;
    DovecotServer::LetMailUserThrough(dir.path());
    TestCertificates authority;
    DovecotServer::Options options;
    options.messages = 3;
    QString error;
    QVERIFY2(TestCertificates::MakeAuthority(dir.filePath("ca"), &authority, &error), qPrintable(error));
    QVERIFY2(authority.MakeServer("server", "localhost", &options.certificateFile, &options.keyFile, &error),
             qPrintable(error));
    DovecotServer server;
    QVERIFY2(server.Start(dir.filePath("server"), options, &error), qPrintable(error));
    Checker c(security == int(TSecurity::Tls) ? server.TlsPort() : server.Port());
    auto publish = [&](const QByteArray& fingerprint) {
        c.registry->OpenKey(QLatin1String(kCheckerKey), true);
        c.registry->WriteInteger("Security", security);
        c.registry->WriteString("Fingerprint", fingerprint);
        c.registry->CloseKey();
        c.form->ReloadCheckerAccount();
    };
    publish({});
    QCOMPARE(c.form->CheckerSettings.Security, security);
    QVERIFY(c.Check());
    QVERIFY(c.dialogs.asked.isEmpty());
    QCOMPARE(c.Table()->RecordCount(), 0);
    QVERIFY(!c.form->MessagesForm->isVisible());
    QVERIFY(!c.form->CheckInProgress() && !c.form->MailChecker->Connected());
    QCOMPARE(c.dialUp.hangUps, 1);

    publish(TestCertificates::FingerprintOf(options.certificateFile));
    QVERIFY(c.Check());
    QCOMPARE(c.Table()->RecordCount(), 3);
    QVERIFY(c.form->MessagesForm->isVisible());
    QVERIFY(c.dialogs.asked.isEmpty());
    QCOMPARE(c.dialUp.hangUps, 2);
}

void TestChecker::emptyMailbox()
{
    FakePop3Server fake;
    fake.Load(Login(0) + "C: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    c.form->CheckerSettings.Sound = true;
    c.form->CheckerSettings.SoundFile = "/snd/new.wav";
    QVERIFY(c.Check());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(c.Caption(), TMessagesForm::EmptyCaption);
    QVERIFY(!c.form->MessagesForm->isVisible());
    QVERIFY(c.sounds.played.isEmpty() && c.notified.isEmpty());
    QVERIFY(!c.form->MessagesForm->ClearListItem->isEnabled());
}

// The published account carries no password where the keyring keeps it: the check
// reads it there by the account's key; an OAuth account takes its access token from
// a command, or waits (saying so in the tray's hint) until the sweeper signs in.
void TestChecker::secretsOfThePublishedAccount_data()
{
    QTest::addColumn<int>("login");
    QTest::addColumn<QByteArray>("oauth");
    QTest::addColumn<QByteArray>("kept"); // the keyring's password; empty: none
    QTest::addColumn<QString>("script");  // empty: no connection is made
    QTest::addColumn<bool>("signInNeeded");

    TOAuthSettings command;
    command.provider = "command";
    command.command = "printf tok";
    TOAuthSettings notSignedIn;
    notSignedIn.provider = "other";
    notSignedIn.clientId = "c";
    notSignedIn.authorizationUrl = notSignedIn.tokenUrl = "http://127.0.0.1:9/x";
    QTest::newRow("password from the keyring") << 0 << QByteArray() << QByteArray("secret")
                                               << Login(0) + "C: QUIT\nS: +OK\nX\n" << false;
    QTest::newRow("keyring without it: no check") << 0 << QByteArray() << QByteArray() << QString() << false;
    QTest::newRow("token from a command")
        << int(TLoginMethod::OAuth2) << command.ToJson() << QByteArray()
        << QString::fromLatin1("S: +OK\nC: CAPA\nS: +OK\nS: SASL XOAUTH2\nS: .\nC: AUTH XOAUTH2 "
                               + QByteArray("user=tester\x01" "auth=Bearer tok\x01\x01").toBase64()
                               + "\nS: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\nX\n")
        << false;
    QTest::newRow("OAuth, never signed in") << int(TLoginMethod::OAuth2) << notSignedIn.ToJson() << QByteArray()
                                            << QString() << true;
}

void TestChecker::secretsOfThePublishedAccount()
{
    QFETCH(int, login);
    QFETCH(QByteArray, oauth);
    QFETCH(QByteArray, kept);
    QFETCH(QString, script);
    QFETCH(bool, signInNeeded);
    FakePop3Server fake;
    fake.Load(script);
    Checker c(fake.Port(), "tester", "");
    MemorySecrets keyring;
    if (!kept.isEmpty())
        keyring.held.insert(PasswordKey("k1"), kept);
    c.registry->OpenKey(QLatin1String(kCheckerKey), true);
    c.registry->WriteInteger("Login", login);
    c.registry->WriteString("SecretKey", "k1");
    c.registry->WriteString("OAuth", oauth);
    c.registry->CloseKey();
    c.form.reset();
    TCheckerForm::Services services{&c.dialogs, &c.sounds, &c.dialUp, c.registry.get(), QDBusConnection(QString()),
                                    {}, &keyring};
    services.seenPath = c.dir.filePath("Seen.json");
    services.rulesFolder = c.dir.path();
    c.form = std::make_unique<TCheckerForm>(services);
    QVERIFY(c.Check());
    if (script.isEmpty()) {
        QTest::qWait(100);
        QCOMPARE(fake.Connections(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 5000);
    }
    QCOMPARE(c.form->TrayHint().contains("sign-in needed"), signInNeeded);
}

// Senders and subjects that look like markup or hold line breaks reach the desktop's
// notification server as text: escaped for a server that reads markup, as they are
// for one that does not, one message a line. Without a server, nothing is sent.
void TestChecker::notificationsAreText_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    const QString raw = "Bob <b@x.org>: <b>Win</b> & <a href=\"file:///etc/passwd\">claim</a>\\n"
                        "a@b.c: Line one Line two <img src=\"http://tracker.example/p.gif\">";
    QTest::newRow("body-markup") << QStringList{"body", "body-markup"}
                                 << "Bob &lt;b@x.org&gt;: &lt;b&gt;Win&lt;/b&gt; &amp; &lt;a "
                                    "href=\"file:///etc/passwd\"&gt;claim&lt;/a&gt;\\n"
                                    "a@b.c: Line one Line two &lt;img src=\"http://tracker.example/p.gif\"&gt;";
    QTest::newRow("plain text only") << QStringList{"body"} << raw;
}

void TestChecker::notificationsAreText()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        QFAIL("dbus-daemon is not installed (package dbus)");
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(daemon.waitForReadyRead(10000));
    const QString address = QString::fromLatin1(daemon.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    const QString connection = QString("notify-test-") + QTest::currentDataTag();
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connection);
        // No server yet: the notifier says so and sends nothing.
        QVERIFY(!TDesktopNotifier(bus, "test").Show("title", "text", 1000));

        QProcess server;
        server.start(QCoreApplication::applicationDirPath() + "/fake-notifications", QStringList{address} + capabilities);
        QVERIFY(server.waitForReadyRead(10000));
        QCOMPARE(server.readLine().trimmed(), QByteArray("ready"));
        FakePop3Server fake;
        fake.Load(Login(2)
                  + "C: TOP 1 0\nS: +OK\nS: Subject: <b>Win</b> & <a href=\"file:///etc/passwd\">claim</a>\n"
                    "S: From: Bob <b@x.org>\nS: \nS: .\nC: LIST 1\nS: +OK 1 1000\n"
                    "C: TOP 2 0\nS: +OK\nS: Subject: =?utf-8?q?Line_one=0D=0ALine_two?= "
                    "<img src=\"http://tracker.example/p.gif\">\nS: From: a@b.c\nS: \nS: .\nC: LIST 2\nS: +OK 2 1000\n"
                    "C: QUIT\nS: +OK\nX\n");
        Checker c(fake.Port(), "tester", "secret", bus);
        c.form->Notify = std::move(c.realNotify); // the desktop's server on the private bus
        QVERIFY(c.Check());
        QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
        for (int i = 0; i < 50 && !server.canReadLine(); ++i)
            server.waitForReadyRead(100);
        QCOMPARE(QString::fromUtf8(server.readLine()).trimmed(), "notify 2 new|" + body);
        c.form.reset();
        server.closeWriteChannel();
        QVERIFY(server.waitForFinished(10000));
    }
    QDBusConnection::disconnectFromBus(connection);
    daemon.kill();
    daemon.waitForFinished(10000);
}

// No notification service and no tray that could show a message of its own (the tray
// test shows the tray's message where there is one): the list window comes forward,
// so the new mail is not announced to no one.
void TestChecker::noNotificationServiceNorTrayMessage()
{
    Checker c(0);
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!c.form->MessagesForm->isVisible());
    c.realNotify("1 new", "a@b.c: hello");
    QVERIFY(c.form->MessagesForm->isVisible());
    QVERIFY(!TrayMessagesNeedNotifications(QDBusConnection(QString())));
}

// A refused password: nothing shown or played, one hang-up, and the next tick tries again.
void TestChecker::refusedPasswordAndNextTick()
{
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: -ERR [AUTH] wrong\nC: QUIT\nS: +OK\nX\n" + Login(1)
              + Summary(1, "hello") + "C: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    QVERIFY(c.Check());
    QVERIFY(!c.form->MessagesForm->isVisible());
    QVERIFY(c.dialogs.asked.isEmpty() && c.sounds.played.isEmpty());
    QCOMPARE(c.dialUp.hangUps, 1);
    QVERIFY(!c.form->CheckInProgress());
    QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: not checked yet; the last check failed: Authentication failed. The "
                     "server said: -ERR [AUTH] wrong"));
    QVERIFY(c.Check());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(c.Table()->RecordCount(), 1);
    QCOMPARE(c.dialUp.hangUps, 2);
    QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: 1 message(s) wait, 1 new"));
}

void TestChecker::hintSaysWhyTheCheckFailed_data()
{
    QTest::addColumn<QString>("script"); // empty: nothing listens on the port
    QTest::addColumn<QString>("reason");
    QTest::newRow("greeting refused, with markup") << "S: -ERR <b>busy</b>\nX\n" << "-ERR <b>busy</b>";
    QTest::newRow("closed before the greeting") << "X\n" << "Connection closed by server";
    QTest::newRow("STAT refused") << "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\n"
                                     "S: -ERR [SYS/TEMP] mailbox locked\nC: QUIT\nS: +OK\nX\n"
                                  << "-ERR [SYS/TEMP] mailbox locked";
    QTest::newRow("connection refused") << "" << "Connection Failed: Connection refused";
}

// The hint names why an account's last check failed: the error's own words, as plain
// text on one line; a check that then succeeds says it no more.
void TestChecker::hintSaysWhyTheCheckFailed()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    FakePop3Server fake;
    quint16 port = fake.Port();
    if (script.isEmpty()) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    } else {
        fake.Load(script + Login(0) + "C: QUIT\nS: +OK\nX\n");
    }
    Checker c(port);
    QVERIFY(c.Check());
    const QString hint = c.form->TrayHint();
    QCOMPARE(hint, "Quarrow Tidewatch: not checked yet; the last check failed: " + reason);
    // Shown as text: the hint's markup is escaped where the tray reads it.
    QVERIFY(!c.form->AMTrayIcon->toolTip().contains("<b>"));
    if (!script.isEmpty()) {
        QVERIFY(c.Check());
        QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: no mail waits"));
    }
}

void TestChecker::mailStaysNewUntilLookedAt_data()
{
    QTest::addColumn<QString>("look");
    QTest::newRow("the list opened from the tray") << "Show list";
    QTest::newRow("the list closed by the user") << "close";
    QTest::newRow("the account listed in the sweeper") << "sweeper";
}

// A message announced once stays new, check after check and over a restart, while the
// user has not looked; a look makes it old for every later check (the shown list keeps
// its marks while it stays open).
void TestChecker::mailStaysNewUntilLookedAt()
{
    QFETCH(QString, look);
    FakePop3Server fake;
    const QString once = Login(1) + Summary(1, "hello") + "C: QUIT\nS: +OK\nX\n";
    fake.Load(once + once + once + once + once);
    Checker c(fake.Port());
    const QString hint = "Quarrow Tidewatch: 1 message(s) wait, %1 new";
    for (int check = 1; check <= 2; ++check) {
        QVERIFY(c.Check());
        QCOMPARE(c.form->TrayHint(), hint.arg(1));
        QCOMPARE(c.form->TrayFace(), QByteArray("QRTW_ICON_NEW_MAIL"));
        QCOMPARE(c.notified, QStringList{"1 new"}); // announced once
    }
    c.form->MessagesForm->hide(); // shown by the check; no one looked
    c.Start();
    QVERIFY(c.Check());
    QCOMPARE(c.form->TrayHint(), hint.arg(1));
    const QAbstractItemModel* model = c.form->MessagesForm->MailModel;
    if (look == "Show list") {
        c.form->ListItem->trigger();
        QVERIFY(c.form->MessagesForm->isVisible());
        QVERIFY(model->data(model->index(0, 2), Qt::FontRole).value<QFont>().bold()); // marked while open
        QVERIFY(c.Check());
        QCOMPARE(c.form->TrayHint(), hint.arg(0));
    } else if (look == "close") {
        c.form->MessagesForm->show();
        QVERIFY(c.Check());
        QCOMPARE(c.form->TrayHint(), hint.arg(1)); // shown, not yet closed
        c.form->MessagesForm->close();
        QCOMPARE(c.form->TrayHint(), hint.arg(0));
    } else {
        const QString account = QString("tester@127.0.0.1:%1").arg(fake.Port());
        QVERIFY(TSeenMessages(c.dir.filePath("Seen.json")).Looked(account));
    }
    QVERIFY(c.Check());
    QCOMPARE(c.form->TrayHint(), hint.arg(0));
    QCOMPARE(c.form->TrayFace(), QByteArray("QRTW_ICON_MAIL"));
    QVERIFY(!model->data(model->index(0, 2), Qt::FontRole).value<QFont>().bold());
    QCOMPARE(c.notified, QStringList{"1 new"});
}

// The sweeper's learned filter counts for the sweep in Tidewatch too, read only and at
// the sweeper's threshold, and names its reason; a friend is never counted.
void TestChecker::learnedFilterCountsForTheSweep()
{
    FakePop3Server fake;
    auto summary = [](int n, const char* from, const char* subject) {
        return QString("C: TOP %1 0\nS: +OK\nS: From: %2\nS: Subject: %3\nS: \nS: .\nC: LIST %1\nS: +OK %1 100\n")
            .arg(n)
            .arg(from, subject);
    };
    fake.Load(Login(3) + summary(1, "deals@cheap.example", "Cheap pills") + summary(2, "ann@work.example", "Minutes")
              + summary(3, "pal@friends.example", "Cheap pills") + "C: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    QFile friends(c.dir.filePath("friends.txt"));
    QVERIFY(friends.open(QIODevice::WriteOnly));
    friends.write("pal@friends.example\n");
    friends.close();
    {
        TSpamFilter filter(LearnedDatabasePath(c.dir.filePath("Seen.json")));
        QVERIFY(filter.Open());
        QList<TSpamFilter::Lesson> lessons;
        for (int n = 0; n < TSpamFilter::NeededEach; ++n) {
            lessons << TSpamFilter::Lesson{"s" + QByteArray::number(n),
                                           SpamTokens("From: deals@cheap.example\r\nSubject: Cheap pills\r\n"), true};
            lessons << TSpamFilter::Lesson{"h" + QByteArray::number(n),
                                           SpamTokens("From: ann@work.example\r\nSubject: Minutes\r\n"), false};
        }
        filter.Learn(lessons);
    }
    QVERIFY(c.Check());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(c.Table()->RecordCount(), 3);
    QCOMPARE(c.notified.last(), QString("3 new, 1 for the sweep"));
    const QAbstractItemModel* model = c.form->MessagesForm->MailModel;
    QVERIFY2(model->data(model->index(0, 6)).toString().startsWith("learned: 9"),
             qPrintable(model->data(model->index(0, 6)).toString()));
    QCOMPARE(model->data(model->index(1, 6)).toString(), QString());
    QCOMPARE(model->data(model->index(2, 6)).toString(), QString()); // the friend's
}

// Only the learned filter's spam verdicts count for the sweep: a sender the user kept
// mail from is unsure at most and named apart, in the notification, the caption and
// the row's tip; a friend's message counts when the account's own server found it
// forged, and the tip says why.
void TestChecker::learnedFilterNamesUnsureApart()
{
    FakePop3Server fake;
    auto summary = [](int n, const char* from, const char* subject, const char* top = "") {
        return QString("C: TOP %1 0\nS: +OK\n%4S: From: %2\nS: Subject: %3\nS: \nS: .\nC: LIST %1\nS: +OK %1 100\n")
            .arg(n)
            .arg(from, subject, top);
    };
    fake.Load(Login(5) + summary(1, "deals@cheap.example", "Cheap pills") + summary(2, "ann@work.example", "Minutes")
              + summary(3, "pal@friends.example", "Cheap pills")
              + summary(4, "pal@friends.example", "Cheap pills",
                        "S: Authentication-Results: 127.0.0.1; spf=pass; dmarc=fail header.from=friends.example\n")
              + summary(5, "news@shop.example", "Cheap pills") + "C: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    QFile friends(c.dir.filePath("friends.txt"));
    QVERIFY(friends.open(QIODevice::WriteOnly));
    friends.write("pal@friends.example\n");
    friends.close();
    TLearnedSettings settings;
    settings.autoCut = false;
    settings.threshold = TLearnedSettings::MinThreshold;
    WriteLearnedSettings(*c.registry, settings);
    {
        TSpamFilter filter(LearnedDatabasePath(c.dir.filePath("Seen.json")));
        QVERIFY(filter.Open());
        QList<TSpamFilter::Lesson> lessons;
        for (int n = 0; n < TSpamFilter::NeededEach; ++n) {
            lessons << TSpamFilter::Lesson{"s" + QByteArray::number(n),
                                           SpamTokens("From: deals@cheap.example\r\nSubject: Cheap pills\r\n"), true};
            lessons << TSpamFilter::Lesson{"h" + QByteArray::number(n),
                                           SpamTokens("From: ann@work.example\r\nSubject: Minutes\r\n"), false};
        }
        lessons << TSpamFilter::Lesson{"k", SpamTokens("From: news@shop.example\r\nSubject: Weekly news\r\n"), false};
        filter.Learn(lessons);
    }
    QVERIFY(c.Check());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(c.Table()->RecordCount(), 5);
    QCOMPARE(c.notified.last(), QString("5 new, 2 for the sweep, 1 unsure"));
    QCOMPARE(c.Caption(), QString("Tidewatch messages list: 5 message(s), 5 new, 2 of all for the sweep, 1 unsure"));
    const QAbstractItemModel* model = c.form->MessagesForm->MailModel;
    auto sweep = [&](int row) { return model->data(model->index(row, 6)).toString(); };
    auto tip = [&](int row) { return model->data(model->index(row, 1), Qt::ToolTipRole).toString(); };
    QVERIFY2(sweep(0).startsWith("learned: "), qPrintable(sweep(0)));
    QCOMPARE(sweep(2), QString()); // the friend's
    QVERIFY2(sweep(3).endsWith("your server 127.0.0.1 found it forged: DMARC failed"), qPrintable(sweep(3)));
    QCOMPARE(sweep(4), QString());
    QVERIFY2(tip(4).contains(QRegularExpression("Not for the sweep: unsure: \\d+ %, you kept 1 message from this sender")),
             qPrintable(tip(4)));
    QVERIFY(!tip(0).contains("Not for the sweep"));
}

// A server without CAPA (so without UIDL): a message is known by its summary. The same
// two messages again announce nothing; a third, and a changed subject, are new.
void TestChecker::withoutUidlTheSummaryCounts()
{
    FakePop3Server fake;
    const QString end = "C: QUIT\nS: +OK\nX\n";
    fake.Load(Login(2) + Summary(1, "one") + Summary(2, "two") + end + Login(2) + Summary(1, "one")
              + Summary(2, "two") + end + Login(3) + Summary(1, "one") + Summary(2, "two") + Summary(3, "three")
              + end + Login(2) + Summary(1, "one") + Summary(2, "two again") + end);
    Checker c(fake.Port());
    const QStringList expected[] = {{"2 new"}, {"2 new"}, {"2 new", "1 new"}, {"2 new", "1 new", "1 new"}};
    for (const QStringList& notified : expected) {
        QVERIFY(c.Check());
        QCOMPARE(c.notified, notified);
    }
    // Never looked at: the first message and the changed one are new.
    QCOMPARE(c.Caption(), QString("Tidewatch messages list: 2 message(s), 2 new"));
    QCOMPARE(fake.Verify(), QString());
}

// A refused TOP ends the session with QUIT, so the next tick logs in afresh.
void TestChecker::failureInFillEndsTheSession()
{
    FakePop3Server fake;
    fake.Load(Login(2) + Summary(1, "one") + "C: TOP 2 0\nS: -ERR gone\nC: QUIT\nS: +OK\nX\n" + Login(1)
              + Summary(1, "one") + "C: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    QVERIFY(c.Check());
    QCOMPARE(c.Table()->RecordCount(), 1);               // the rows so far stay
    QVERIFY(!c.form->MessagesForm->isVisible());         // not shown
    QVERIFY(!c.form->MessagesForm->ClearListItem->isEnabled());
    QVERIFY(!c.form->MailChecker->Connected());
    QVERIFY(!c.form->CheckInProgress());
    QVERIFY(c.Check());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QVERIFY(c.form->MessagesForm->isVisible());
    QCOMPARE(fake.Connections(), 2);
}

// A tick during a slow check starts no second one.
void TestChecker::neverOverlaps()
{
    FakePop3Server fake;
    fake.Load(Login(1) + "C: TOP 1 0\nW: 400\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\nC: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    c.form->CheckTimerTimer();
    for (int tick = 0; tick < 5; ++tick) { // ticks keep coming while TOP waits
        QTest::qWait(20);
        QVERIFY(c.form->CheckInProgress());
        c.form->CheckTimerTimer();
    }
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QTRY_VERIFY(!c.form->CheckInProgress());
    QCOMPARE(fake.Connections(), 1);
    QCOMPARE(c.Table()->RecordCount(), 1);
}

void TestChecker::intervalAndDisable()
{
    FakePop3Server fake;
    Checker c(fake.Port());
    QVERIFY(c.form->CheckTimer->isActive());
    QCOMPARE(c.form->CheckTimer->interval(), 3600000); // the first check one hour after the start
    QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch: not checked yet"));
    c.form->DisableItem->trigger();
    QVERIFY(!c.form->CheckTimer->isActive() && c.form->DisableItem->isChecked());
    QCOMPARE(c.form->TrayHint(), QString("Quarrow Tidewatch (disabled): not checked yet"));
    QCOMPARE(c.form->TrayFace(), QByteArray("QRTW_ICON_DISABLED"));
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    QVERIFY(c.registry->ReadBool("Disabled"));
    c.registry->CloseKey();
    // Disabled at the next start (after a close, which saves): no timer.
    c.form->close();
    c.Start();
    QVERIFY(!c.form->CheckTimer->isActive() && c.form->DisableItem->isChecked());
    c.form->DisableItem->trigger();
    QVERIFY(c.form->CheckTimer->isActive());
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    QVERIFY(!c.registry->ReadBool("Disabled"));
    c.registry->CloseKey();
    // An interval of 0 never checks.
    c.form->HoursEdit->setValue(0);
    c.form->MinEdit->setValue(0);
    c.form->OKButton->click();
    QCOMPARE(c.form->CheckerSettings.Timer, 0);
    QVERIFY(!c.form->CheckTimer->isActive());
    QCOMPARE(fake.Connections(), 0);
    // The tray menu, in order, Properties the default.
    const QList<QAction*> items = c.form->TrayPopupMenu->actions();
    QCOMPARE(items.size(), 7);
    QCOMPARE(items[0]->text(), QString("&Properties..."));
    QCOMPARE(c.form->TrayPopupMenu->defaultAction(), items[0]);
    QCOMPARE(items[1]->text(), QString("&Check now"));
    QCOMPARE(items[2]->text(), QString("&Disable"));
    QCOMPARE(items[3]->text(), QString("Show &list"));
    QCOMPARE(items[4]->text(), QString("S&wept mail..."));
    QVERIFY(items[5]->isSeparator());
    QCOMPARE(items[6]->text(), QString("&Exit"));
    c.form->ListItem->trigger();
    QVERIFY(c.form->MessagesForm->isVisible());
    QCOMPARE(c.form->ListItem->text(), QString("Hide &list"));
    c.form->MessagesForm->close();
    QVERIFY(!c.form->MessagesForm->isVisible());
    QCOMPARE(c.form->ListItem->text(), QString("Show &list"));
    c.form->PropertiesItem->trigger();
    QVERIFY(c.form->isVisible());
}

// Check now in the tray's menu checks at once, beside the interval's ticks and while
// the checker is disabled too; a check under way is not started twice; with no account
// published it is unavailable.
void TestChecker::checkNow()
{
    FakePop3Server fake;
    const QString once = Login(1) + Summary(1, "hello") + "C: QUIT\nS: +OK\nX\n";
    fake.Load(Login(1) + "C: TOP 1 0\nW: 300\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\nC: QUIT\nS: +OK\nX\n" + once);
    Checker c(fake.Port());
    QVERIFY(c.form->CheckNowItem->isEnabled());
    c.form->CheckNowItem->trigger();
    QVERIFY(c.form->CheckInProgress());
    c.form->CheckNowItem->trigger(); // under way: not again
    QTRY_VERIFY_WITH_TIMEOUT(!c.form->CheckInProgress(), 5000);
    QCOMPARE(fake.Connections(), 1);
    QCOMPARE(c.Table()->RecordCount(), 1);
    QCOMPARE(c.notified, QStringList{"1 new"});
    c.form->DisableItem->trigger();
    c.form->CheckNowItem->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!c.form->CheckInProgress(), 5000);
    QCOMPARE(fake.Connections(), 2);
    QVERIFY(!c.form->CheckTimer->isActive()); // still disabled

    Checker none(0);
    QVERIFY(!none.form->CheckNowItem->isEnabled());
}

// Exit while a check waits for a TLS handshake that never comes (time-out 0): the
// check is given up at once and the program can end.
void TestChecker::exitDuringStalledHandshake()
{
    FakePop3Server fake;
    fake.Load("W: 60000\n");
    Checker c(fake.Port());
    c.form->CheckerSettings.TOut = 0;
    c.form->CheckerSettings.Security = int(TSecurity::Tls);
    bool closed = false;
    c.form->OnClosed = [&] { closed = true; };
    bool waiting = false;
    QTimer::singleShot(300, [&] {
        waiting = c.form->CheckInProgress();
        c.form->ExitItem->trigger();
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(c.Check());
    qInfo("the check ended %lld ms after it began", clock.elapsed());
    QVERIFY(waiting && closed);
    QVERIFY(c.form->MailChecker->Canceled()); // given up, not timed out
    QVERIFY(!c.form->CheckInProgress());
    QVERIFY(!c.form->MailChecker->Connected());
    QVERIFY(c.notified.isEmpty() && c.dialogs.asked.isEmpty());
}

// The sweeper's accounts dialog publishes a new default account; the running checker
// hears the broadcast on the session bus and logs in with it at the next tick.
void TestChecker::sweeperPublishesCheckerUses()
{
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(daemon.waitForReadyRead(10000));
    const QString address = QString::fromLatin1(daemon.readLine()).trimmed();
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER newuser\nS: +OK\nC: PASS newpass\nS: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\nX\n");
    QTemporaryDir dir;
    TRegistry sweeperStore(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    TRegistry checkerStore(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    Dialogs dialogs;
    Sounds sounds;
    DialUp dialUp;
    TMainForm sweeper({&dialogs, &sounds, &dialUp, &sweeperStore, dir.filePath("accounts.dat"),
                       QDBusConnection::connectToBus(address, "sweeper")});
    Messages messages;
    TCheckerForm checker({&messages, &sounds, &dialUp, &checkerStore, QDBusConnection::connectToBus(address, "checker"), {}});
    QVERIFY(checker.CheckerSettings.User.isEmpty());
    const quint16 port = fake.Port();
    WhenShown<TAccForm>([port](TAccForm* form) {
        WhenShown<TAccPropForm>([port](TAccPropForm* prop) {
            prop->NameEdit->setText("New");
            prop->UserEdit->setText("newuser");
            prop->PassEdit->setText("newpass");
            prop->HostEdit->setText("127.0.0.1");
            prop->SecurityCombo->setCurrentIndex(0); // the scripted server speaks clear text
            prop->PortEdit->setValue(port);
            prop->OKButton->click();
        });
        form->NewButton->click();
        form->CloseButton->click();
    });
    Part(&sweeper, "MMAccItem")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(checker.CheckerSettings.User, QByteArray("newuser"), 5000);
    QCOMPARE(checker.CheckerSettings.Pass, QByteArray("newpass")); // unscrambled
    QCOMPARE(checker.CheckerSettings.Security, int(TSecurity::None));
    checker.CheckTimerTimer();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    daemon.kill();
    daemon.waitForFinished(5000);
}

void TestChecker::singleInstance()
{
    QTemporaryDir home;
    VerifySingleInstance(QCoreApplication::applicationDirPath() + "/../checker/qrtw", home);
    // The first run created the checker's key.
    TRegistry store(TRootKey::HKEY_LOCAL_MACHINE, home.filePath("config/Tarnwick Software/registry"));
    QVERIFY(store.KeyExists(QLatin1String(kCheckerKey)));
}

QTEST_MAIN(TestChecker)
#include "tst_checker.moc"

#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "data/messagetable.h"
#include "data/tablemodel.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "accounts/accpropform.h"
#include "sweeper/mainform.h"
#include "tests/support/dovecot.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"
#include "tests/support/modal.h"
#include "tests/support/singleinstance.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTcpServer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sweepsExactlyTheMarked_data();
    void sweepsExactlyTheMarked();
    void titleClicksSort();
    void everyTitleSorts_data();
    void everyTitleSorts();
    void refusedDeleteStopsTheSweep();
    void connectionRefused();
    void closeDuringSweepSendsNothingAfterQuit();
    void failuresDuringConnect_data();
    void failuresDuringConnect();
    void marksBoldAndLayouts();
    void closeWhileConnected();
    void closeDuringFill();
    void closeDuringStalledHandshake_data();
    void closeDuringStalledHandshake();
    void offlineBrowsing();
    void deletionsInScreenOrderThenSound();
    void markingCommandsAndCodePages();
    void incompleteAccount();
    void splashAndHints();
    void secondInstanceEndsAtOnce();
    void secondStartBringsTheWindowForward();
    void connectWithoutAccountOffersOne_data();
    void connectWithoutAccountOffersOne();

    // Interference: lost connections, clicks and commands while the server answers.
    void clicksDuringSweepDoNotMoveIt();
    void closeDuringPipelinedFill();
    void certificateTrustedThroughTheWindow_data();
    void certificateTrustedThroughTheWindow();

private:
    DovecotServer::Options m_options;
};

void TestMainForm::initTestCase()
{
    m_options.messages = 20;
}

void TestMainForm::sweepsExactlyTheMarked_data()
{
    QTest::addColumn<int>("command"); // 0 Sweep & Disconnect, 1 Sweep & Refresh
    QTest::addColumn<bool>("yes");
    QTest::newRow("sweep, confirmed") << 0 << true;
    QTest::newRow("sweep, refused") << 0 << false;
    QTest::newRow("sweep and refresh") << 1 << true;
}

void TestMainForm::sweepsExactlyTheMarked()
{
    QFETCH(int, command);
    QFETCH(bool, yes);
    QTemporaryDir serverDir;
    DovecotServer server;
    QString error;
    QVERIFY2(server.Start(serverDir.path(), m_options, &error), qPrintable(error));
    Window w(server.Port());
    QCOMPARE(w.Panel(0), QString("Disconnected"));
    QCOMPARE(w.Commands(), QString(kStart));

    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 20);
    QCOMPARE(w.Panel(0), QString("Connected"));
    QCOMPARE(w.Panel(1), QString("Total:20"));
    QVERIFY(w.Part<QLabel>("MailConImage")->isVisible() && !w.Part<QLabel>("MailDiscImage")->isVisible());
    QCOMPARE(w.Commands(), QString("0001110111111111"));

    // Three rows one by one, two more as a multi-selection.
    QSet<QByteArray> marked;
    for (int row : {0, 4, 19}) {
        w.SelectRows({row});
        w.Part("DeleteButton")->trigger();
        marked.insert(w.MessageIdOfRow(row));
        QVERIFY(!w.Part("DeleteButton")->isEnabled() && w.Part("UndeleteButton")->isEnabled());
    }
    w.SelectRows({10, 12});
    w.Part("DeleteButton")->trigger();
    marked << w.MessageIdOfRow(10) << w.MessageIdOfRow(12);
    QCOMPARE(marked.size(), 5);
    QSet<QByteArray> before = server.MessageIdsInMailbox();

    w.dialogs.answers = {yes ? IUserDialogs::Answer::Yes : IUserDialogs::Answer::No};
    (command == 0 ? w.Part("SweepButton") : w.Part("SRButton"))->trigger();
    // The question counts the marked rows, not the two selected ones, and says that
    // nothing is kept (the fixture turns the bin off).
    QCOMPARE(w.dialogs.asked.last(),
             QString("Delete the 5 marked message(s) from the server?\n\nThe swept-mail bin is off: they cannot be "
                     "recovered."));
    if (!yes) {
        QCOMPARE(server.MessageIdsInMailbox(), before);
        QCOMPARE(w.form->Controller->Messages()->RecordCount(), 20); // nothing changed
        QCOMPARE(w.Panel(0), QString("Connected"));
        w.Part("DisconnectButton")->trigger();
        QCOMPARE(server.MessageIdsInMailbox(), before);
        return;
    }
    QSet<QByteArray> expected = before;
    for (const QByteArray& id : marked)
        expected.remove(id);
    QCOMPARE(server.MessageIdsInMailbox(), expected);
    if (command == 0) {
        QCOMPARE(w.Panel(0), QString("Disconnected"));
        QCOMPARE(w.form->Controller->Messages()->RecordCount(), 0);
        QCOMPARE(w.Commands(), QString(kStart));
        QCOMPARE(w.dialUp.last, QString("ppp1")); // BreakRC: the last connection is hung up
    } else {
        // The list comes back with the rest, renumbered, nothing marked.
        QCOMPARE(w.form->Controller->Messages()->RecordCount(), 15);
        QCOMPARE(w.Panel(1), QString("Total:15"));
        const int number = w.form->Controller->Messages()->FieldNo("MM_Number");
        const int deleted = w.form->Controller->Messages()->FieldNo("Deleted");
        for (int row = 0; row < 15; ++row) {
            QCOMPARE(w.form->Controller->Messages()->IntegerAt(row, number), row + 1);
            QVERIFY(!w.form->Controller->Messages()->BooleanAt(row, deleted));
        }
        QCOMPARE(w.dialUp.hangUps, 0); // the reconnection keeps the line
        w.Part("DisconnectButton")->trigger();
    }
}

void TestMainForm::titleClicksSort()
{
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 2 20\n"
              "C: TOP 1 0\nS: +OK\nS: From: b\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\n"
              "C: TOP 2 0\nS: +OK\nS: From: a\nS: \nS: .\nC: LIST 2\nS: +OK 2 10\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 2);
    QHeaderView* header = w.Grid()->horizontalHeader();
    w.form->MailMemoryGridTitleClick(2);
    QCOMPARE(w.form->Settings.Sorting, 2);
    QCOMPARE(w.form->Controller->Messages()->IndexName(), QByteArray("AFromIndex"));
    QCOMPARE(w.Grid()->Model()->index(0, 2).data().toString(), QString(" a"));
    QCOMPARE(header->sortIndicatorSection(), 2);
    w.form->MailMemoryGridTitleClick(2);
    QCOMPARE(w.form->Settings.Sorting, 3);
    QCOMPARE(w.Grid()->Model()->index(0, 2).data().toString(), QString(" b"));
    w.form->MailMemoryGridTitleClick(2);
    QCOMPARE(w.form->Settings.Sorting, 2);
    w.form->MailMemoryGridTitleClick(0); // the mark column does not sort
    QCOMPARE(w.form->Settings.Sorting, 2);
}

void TestMainForm::everyTitleSorts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("base");
    const char* names[] = {"number", "sender", "subject", "size", "date", "priority"};
    for (int c = 1; c <= 6; ++c)
        QTest::newRow(names[c - 1]) << c << (c - 1) * 2;
}

void TestMainForm::everyTitleSorts()
{
    QFETCH(int, column);
    QFETCH(int, base);
    FakePop3Server fake;
    Window w(fake.Port());
    QHeaderView* header = w.Grid()->horizontalHeader();
    // Start from another column's order, so the first click is always ascending.
    w.form->MailMemoryGridTitleClick(column == 1 ? 2 : 1);
    w.form->MailMemoryGridTitleClick(column);
    QCOMPARE(w.form->Settings.Sorting, base);
    QCOMPARE(header->sortIndicatorSection(), column);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    w.form->MailMemoryGridTitleClick(column);
    QCOMPARE(w.form->Settings.Sorting, base + 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(w.form->Controller->Messages()->IndexName(), messagetable::IndexNameForSortCode(base + 1));
    // The sort code is what the close stores.
    QVERIFY(w.form->close());
    QVERIFY(w.registry->OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    QCOMPARE(w.registry->ReadInteger("Sorting"), base + 1);
}

void TestMainForm::refusedDeleteStopsTheSweep()
{
    FakePop3Server fake;
    QString script = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n";
    for (int n = 1; n <= 3; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nS: Subject: %1\nS: \nS: .\nC: LIST %1\nS: +OK %1 10\n").arg(n);
    script += "C: DELE 1\nS: +OK deleted\nC: DELE 2\nS: -ERR locked\nC: QUIT\nS: +OK\nX\n";
    fake.Load(script);
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    w.SelectRows({0, 1, 2});
    w.Part("DeleteButton")->trigger();
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    w.Part("SweepButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000); // DELE 3 never went out
    QVERIFY(w.dialogs.asked.contains("Operation failed"));
    // The server's reply, by the error display, and what its QUIT committed.
    QCOMPARE(w.dialogs.asked.last(), QString("-ERR locked\n\nThe sweep stopped there: the server deleted 1 of the 3 "
                                             "marked message(s); the other 2 stay on the server."));
    QCOMPARE(w.Panel(0), QString("Disconnected"));
    QVERIFY(!w.form->Controller->Busy() && !w.form->Controller->Reconnecting());
    QCOMPARE(w.Commands(), QString(kStart));
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 0);
}

void TestMainForm::connectionRefused()
{
    quint16 port;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    Window w(port);
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.dialogs.asked, QStringList{"Connection failed"});
    QCOMPARE(w.Panel(0), QString("Disconnected"));
    QCOMPARE(w.Commands(), QString(kStart));
}

void TestMainForm::closeDuringSweepSendsNothingAfterQuit()
{
    FakePop3Server fake;
    QString script = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n";
    for (int n = 1; n <= 3; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nS: \nS: .\nC: LIST %1\nS: +OK %1 10\n").arg(n);
    script += "C: DELE 1\nW: 300\nS: +OK deleted\nC: QUIT\nS: +OK\nX\n";
    fake.Load(script);
    Window w(fake.Port());
    w.form->Settings.ConfirmDelete = false;
    w.Part("ConnectButton")->trigger();
    w.SelectRows({0, 1, 2});
    w.Part("DeleteButton")->trigger();
    QTimer::singleShot(100, w.form.get(), [&] { w.form->close(); }); // while DELE 1 waits
    w.Part("SweepButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(fake.ClientLines().last(), QString("QUIT\r\n"));
    QVERIFY(!w.form->isVisible());
}

void TestMainForm::failuresDuringConnect_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("shown"); // the start of the one message shown
    QTest::addColumn<int>("security");
    QTest::newRow("STAT refused after the log-in")
        << "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: -ERR mailbox locked\nC: QUIT\nS: +OK"
        << "-ERR mailbox locked" << int(TSecurity::None);
    QTest::newRow("server closes during the fill")
        << "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n"
           "C: TOP 1 0\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\nC: TOP 2 0\nS: +OK\nX"
        << "Connection closed by server" << int(TSecurity::None);
    // Nothing after CAPA: no USER, no password, not even QUIT.
    QTest::newRow("STARTTLS not offered") << "S: +OK\nC: CAPA\nS: +OK\nS: USER\nS: .\n"
                                          << "The server does not offer STARTTLS, so the password would cross the "
                                             "network unencrypted. It was not sent."
                                          << int(TSecurity::StartTls);
    QTest::newRow("POP3S port speaking clear text") << "S: +OK\n" << "TLS handshake failed: " << int(TSecurity::Tls);
}

void TestMainForm::failuresDuringConnect()
{
    QFETCH(QString, script);
    QFETCH(QString, shown);
    QFETCH(int, security);
    FakePop3Server fake;
    fake.Load(script);
    Window w(fake.Port());
    w.SetSecurity(security);
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY2(w.dialogs.asked[0].startsWith(shown), qPrintable(w.dialogs.asked[0]));
    QCOMPARE(w.Panel(0), QString("Disconnected"));
    QCOMPARE(w.Commands(), QString(kStart));
    QVERIFY(!w.form->Controller->Busy());
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 0);
    QVERIFY(w.Part<QLabel>("MailDiscImage")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
}

// A server that accepts the connection and never answers the TLS handshake, with an
// account time-out of 0 ("no limit"): closing the window gives the handshake up at
// once, tells nothing, and the window closes.
void TestMainForm::closeDuringStalledHandshake_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("security");
    QTest::newRow("TLS") << "W: 60000\n" << int(TSecurity::Tls);
    QTest::newRow("STARTTLS") << "S: +OK\nC: CAPA\nS: +OK\nS: STLS\nS: .\nC: STLS\nS: +OK\nW: 60000\n"
                              << int(TSecurity::StartTls);
}

void TestMainForm::closeDuringStalledHandshake()
{
    QFETCH(QString, script);
    QFETCH(int, security);
    FakePop3Server fake;
    fake.Load(script);
    Window w(fake.Port());
    w.SetSecurity(security, 0);
    bool settingUp = false;
    QTimer::singleShot(300, [&] {
        settingUp = w.form->Controller->Session()->SettingUp();
        w.form->close();
    });
    QElapsedTimer clock;
    clock.start();
    w.Part("ConnectButton")->trigger();
    qInfo("the close ended the handshake after %lld ms", clock.elapsed());
    QVERIFY(settingUp); // the close came during the handshake
    QVERIFY(w.form->Controller->Session()->Canceled()); // and gave it up: no time-out ended it
    QVERIFY(!w.form->isVisible());
    QCOMPARE(w.dialogs.asked, QStringList());
    QVERIFY(!w.form->Controller->Session()->Connected());
    QVERIFY(!w.form->Controller->Busy());
}

void TestMainForm::marksBoldAndLayouts()
{
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 2 20\n"
              "C: TOP 1 0\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\n"
              "C: TOP 2 0\nS: +OK\nS: \nS: .\nC: LIST 2\nS: +OK 2 10\nC: QUIT\nS: +OK\nX");
    Window w(fake.Port());
    // The column set and widths of the settings (defaults: date and priority hidden).
    QVERIFY(!w.Grid()->isColumnHidden(1));
    w.form->MainLayout->ApplyColumns(TSettings{});
    QVERIFY(w.Grid()->isColumnHidden(5) && w.Grid()->isColumnHidden(6));
    QCOMPARE(w.Grid()->columnWidth(0), 16);

    w.Part("ConnectButton")->trigger();
    w.form->Settings.Highlight = true;
    w.SelectRows({1});
    w.Part("DeleteButton")->trigger();
    // A marked row is bold unless drawn as selected; an unmarked one never.
    auto bold = [&](int row, bool selected) { return w.form->RowDrawnBold(row, selected); };
    QVERIFY(bold(1, false));
    QVERIFY(!bold(1, true));
    QVERIFY(!bold(0, false));
    w.form->Settings.Highlight = false;
    QVERIFY(!bold(1, false));

    // The change of layout: list height 305 and GridHeight 500 give 152.
    w.form->resize(700, 500);
    w.form->Settings.GridHeight = 500;
    w.Part<QSplitter>("MainSplitter")->setOrientation(Qt::Horizontal);
    w.Grid()->resize(420, 305);
    w.form->MainLayout->ChangeLayout(1);
    QCOMPARE(w.form->Settings.Layout, 1);
    QCOMPARE(w.form->Settings.GridHeight, 152);
    QCOMPARE(w.Part<QSplitter>("MainSplitter")->orientation(), Qt::Vertical);
    // Back: list 30 wide and GridSize 420 give 15, then at least 20.
    w.form->Settings.GridSize = 420;
    w.Grid()->resize(30, 200);
    w.form->MainLayout->ChangeLayout(0);
    QCOMPARE(w.form->Settings.GridSize, 20);
    QCOMPARE(w.Part<QSplitter>("MainSplitter")->orientation(), Qt::Horizontal);
    w.form->MainLayout->ChangeLayout(0); // no change without a change of layout
    QCOMPARE(w.form->Settings.GridSize, 20);
    w.Part("DisconnectButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
}

void TestMainForm::offlineBrowsing()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX");
    Window w(fake.Port());
    w.Part("MMOfflinebrowsingItem")->trigger();
    QVERIFY(w.form->Settings.Offline && w.Part("MMOfflinebrowsingItem")->isChecked());
    w.Part("ConnectButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000); // the session ended with QUIT
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 3);
    QCOMPARE(w.Panel(0), QString("Offline"));
    QCOMPARE(w.Panel(1), QString("Total:3"));
    QVERIFY(w.form->Controller->OfflineMode() && w.Part<QLabel>("MailOffImage")->isVisible());
    // Connect, Open, Save as, Reply and E-mail client; nothing that needs the server
    // (a fill that ends offline does not turn the list commands on).
    QCOMPARE(w.Commands(), QString("1110000010000001"));
}

void TestMainForm::closeDuringFill()
{
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n"
              "C: TOP 1 0\nW: 300\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\nC: QUIT\nS: +OK\nX");
    Window w(fake.Port());
    QTimer::singleShot(100, w.form.get(), [&] { w.form->close(); }); // while TOP 1 waits
    w.Part("ConnectButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000); // no TOP 2 after the close
    QVERIFY(!w.form->isVisible());
    QVERIFY(!w.form->Controller->Session()->Connected());
}

void TestMainForm::closeWhileConnected()
{
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\nX");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    QString quitSeen;
    w.registry->BeforeWrite = [&](const QString&) {
        if (quitSeen.isEmpty())
            quitSeen = fake.ClientLines().join("");
    };
    w.Part("MMBreakRCItem")->trigger(); // BreakRC off: stored at the close
    QVERIFY(w.form->close());
    QVERIFY(quitSeen.endsWith("QUIT\r\n")); // QUIT went out before the first setting was written
    QVERIFY(w.registry->OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    QVERIFY(!w.registry->ReadBool("BreakRC"));
    QCOMPARE(w.dialUp.hangUps, 0);
}

void TestMainForm::deletionsInScreenOrderThenSound()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"b", "c", "a"}) + "C: DELE 2\nS: +OK deleted\nC: DELE 1\nS: +OK deleted\nC: DELE 3\nS: +OK deleted\n"
                                                "C: QUIT\nS: +OK\nX");
    Window w(fake.Port());
    w.form->Settings.ConfirmDelete = false; // no question asked
    w.form->Settings.UseSweepSound = true;
    w.form->Settings.SweepPredefined = true;
    w.form->Settings.SweepPredefinedIndex = 3;
    w.Part("ConnectButton")->trigger();
    w.form->MailMemoryGridTitleClick(3); // subject ascending
    w.form->MailMemoryGridTitleClick(3); // subject descending: c (2), b (1), a (3)
    QCOMPARE(w.form->Settings.Sorting, 5);
    w.Part("MMSelectAllItem")->trigger();
    w.Part("DeleteButton")->trigger();
    for (int row = 0; row < 3; ++row)
        QVERIFY(w.form->Controller->Messages()->BooleanAt(row, w.form->Controller->Messages()->FieldNo("Deleted")));
    w.Part("SweepButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QVERIFY(w.dialogs.asked.isEmpty());
    QCOMPARE(w.sounds.played, QStringList{"16"}); // the Stop beep, after the QUIT
}

void TestMainForm::markingCommandsAndCodePages()
{
    FakePop3Server fake;
    // The second subject is KOI8-R bytes, written as escapes of the script.
    fake.Load(ThreeMessages({"one", "\\xf0\\xd2\\xc9\\xd7\\xc5\\xd4", "three"}) + "C: QUIT\nS: +OK\nX");
    Window w(fake.Port());
    // Delete, Undelete and Select all on an empty list change nothing and add no row.
    w.Part("DeleteButton")->trigger();
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 0);
    w.Part("ConnectButton")->trigger();
    const int deleted = w.form->Controller->Messages()->FieldNo("Deleted");
    w.SelectRows({1});
    w.Part("DeleteButton")->trigger();
    QVERIFY(w.form->Controller->Messages()->BooleanAt(1, deleted));
    QVERIFY(!w.Part("DeleteButton")->isEnabled() && w.Part("UndeleteButton")->isEnabled());
    w.Part("UndeleteButton")->trigger();
    QVERIFY(!w.form->Controller->Messages()->BooleanAt(1, deleted));
    QVERIFY(w.Part("DeleteButton")->isEnabled() && !w.Part("UndeleteButton")->isEnabled());
    // Three rows selected: all marked, Delete and Undelete stay as they were (both on
    // with a multi-selection), View off.
    w.Part("MMSelectAllItem")->trigger();
    QVERIFY(w.Part("DeleteButton")->isEnabled() && w.Part("UndeleteButton")->isEnabled());
    QVERIFY(!w.Part("ViewMsgButton")->isEnabled());
    w.Part("DeleteButton")->trigger();
    for (int row = 0; row < 3; ++row)
        QVERIFY(w.form->Controller->Messages()->BooleanAt(row, deleted));
    QVERIFY(w.Part("DeleteButton")->isEnabled() && w.Part("UndeleteButton")->isEnabled());

    // KOI8-R on the single row 2, then the check marks and the popup follow it.
    w.SelectRows({1});
    w.Part("CPKOIItem")->trigger();
    const int subject = w.form->Controller->Messages()->FieldNo("MM_Subj");
    QCOMPARE(w.form->Controller->Messages()->DisplayTextAt(1, subject), QString::fromUtf8(" Привет"));
    QVERIFY(w.Part("MMCPKOIItem")->isChecked() && !w.Part("MMCPWinItem")->isChecked());
    w.form->GridPopupMenuPopup();
    QVERIFY(w.Part("CPKOIGridItem")->isChecked());
    QVERIFY(w.Part("GPViewItem")->isEnabled() && w.Part("GPRefreshItem")->isEnabled());
    QVERIFY(!w.Part("GPDeleteItem")->isEnabled() && w.Part("GPUndeleteItem")->isEnabled()); // the row is marked
    w.Part("CPWinItem")->trigger();
    QCOMPARE(w.form->Controller->Messages()->ValueAt(1, subject), QByteArray(" \xf0\xd2\xc9\xd7\xc5\xd4"));
    w.Part("DisconnectButton")->trigger();
    // Disconnected: the popup's list items are off.
    w.form->GridPopupMenuPopup();
    QVERIFY(!w.Part("GPViewItem")->isEnabled() && !w.Part("GPRefreshItem")->isEnabled());
}

void TestMainForm::incompleteAccount()
{
    FakePop3Server fake;
    Window w(fake.Port(), "tester", "");
    const QString before = w.Commands();
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.dialogs.asked, QStringList{"All connection parameters should be defined"});
    QCOMPARE(w.Commands(), before);
    QCOMPARE(w.Panel(0), QString("Disconnected"));
    QCOMPARE(fake.Connections(), 0);
    // The account's minutes become the session's milliseconds.
    QCOMPARE(w.form->Controller->Session()->TimeOut, 60000);
}

void TestMainForm::splashAndHints()
{
    FakePop3Server fake;
    Window w(fake.Port());
    auto* splash = new QLabel("splash");
    splash->show();
    QPointer<QLabel> watch(splash);
    w.form->Settings.Splash = true;
    w.form->StartSplashTimer(splash);
    QVERIFY(w.Part<QTimer>("SplTimer")->isActive());
    QCOMPARE(w.Part<QTimer>("SplTimer")->interval(), 1700);
    QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 5000);
    QVERIFY(!w.Part<QTimer>("SplTimer")->isActive()); // it never fires again

    Window quiet(fake.Port());
    quiet.form->Settings.Splash = false;
    quiet.form->StartSplashTimer(nullptr);
    QVERIFY(!quiet.Part<QTimer>("SplTimer")->isActive());

    // The hint of a command goes to panel 3.
    QStatusTipEvent tip(w.Part("ConnectButton")->statusTip());
    QCoreApplication::sendEvent(w.form.get(), &tip);
    QCOMPARE(w.Panel(3), QString("Connect to server"));
}

void TestMainForm::secondInstanceEndsAtOnce()
{
    QTemporaryDir home;
    VerifySingleInstance(QCoreApplication::applicationDirPath() + "/../sweeper/quarrow", home);
}

// A second start of the program while it runs (its lock held) ends at once and brings
// the running window forward, restored from the task bar, over the session bus.
void TestMainForm::secondStartBringsTheWindowForward()
{
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY2(daemon.waitForReadyRead(10000), "dbus-daemon (package dbus) did not start");
    const QString address = QString::fromLatin1(daemon.readLine()).trimmed();
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    {
        Window w(1, "tester", "secret", QDBusConnection::connectToBus(address, "sweeper"));
        w.form->showMinimized();
        QTRY_VERIFY(w.form->isMinimized());
        // The running instance's lock, as its entry holds it.
        QProcess running;
        running.setProcessEnvironment(env);
        running.start(QCoreApplication::applicationDirPath() + "/single-instance-probe",
                      {"Quarrow_MUTEX", "30"});
        QVERIFY(running.waitForReadyRead(5000));
        QCOMPARE(running.readLine().trimmed(), QByteArray("owner"));
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QCoreApplication::applicationDirPath() + "/../sweeper/quarrow");
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->isMinimized() && w.form->isVisible(), 5000);
        running.kill();
        running.waitForFinished(5000);
    }
    QDBusConnection::disconnectFromBus("sweeper");
    daemon.kill();
    daemon.waitForFinished(5000);
}

void TestMainForm::connectWithoutAccountOffersOne_data()
{
    QTest::addColumn<int>("answer"); // to the question
    QTest::addColumn<bool>("added"); // OK in the new account's dialog
    QTest::newRow("No") << int(IUserDialogs::Answer::No) << false;
    QTest::newRow("Yes, then Cancel") << int(IUserDialogs::Answer::Yes) << false;
    QTest::newRow("Yes, then an account") << int(IUserDialogs::Answer::Yes) << true;
}

// A first start without any account: Connect (Ctrl+T) offers to add one, and goes on
// with the account the user adds.
void TestMainForm::connectWithoutAccountOffersOne()
{
    QFETCH(int, answer);
    QFETCH(bool, added);
    FakePop3Server fake;
    if (added)
        fake.Load("S: +OK\nC: USER ann\nS: +OK\nC: PASS pw1\nS: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    QVERIFY(QFile::remove(w.dir.filePath("accounts.dat")));
    w.Restart();
    QVERIFY(w.form->Controller->Accounts().Table().IsEmpty());
    QVERIFY(w.Part("ConnectButton")->isEnabled());
    QCOMPARE(w.Part("ConnectButton")->shortcut(), QKeySequence("Ctrl+T"));
    w.dialogs.answers = {IUserDialogs::Answer(answer)};
    bool offered = false;
    if (answer == int(IUserDialogs::Answer::Yes)) {
        WhenShown<TAccPropForm>([&](TAccPropForm* prop) {
            offered = true;
            QVERIFY(prop->DefCheckBox->isChecked()); // the first account is the default
            if (!added) {
                prop->CancelButton->click();
                return;
            }
            prop->NameEdit->setText("Home");
            prop->UserEdit->setText("ann");
            prop->PassEdit->setText("pw1");
            prop->HostEdit->setText("127.0.0.1");
            prop->SecurityCombo->setCurrentIndex(0); // none: the fake server speaks plain POP3
            prop->PortEdit->setValue(fake.Port());
            prop->OKButton->click();
        });
    }
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.dialogs.asked, QStringList{"There is no account yet. Add one now?"});
    QCOMPARE(offered, answer == int(IUserDialogs::Answer::Yes));
    if (!added) {
        w.VerifyDisconnected();
        QVERIFY(w.form->Controller->Accounts().Table().IsEmpty());
        return;
    }
    QCOMPARE(w.Panel(0), QString("Connected"));
    QVERIFY(w.form->Controller->Session()->Connected());
    // The account is kept in the file, as the accounts dialog keeps it.
    TMemTable stored;
    stored.LoadFromFile(w.dir.filePath("accounts.dat"));
    QCOMPARE(stored.RecordCount(), 1);
    QCOMPARE(stored.ValueAt(0, stored.FieldNo("ACC_Name")), QByteArray("Home"));
    QCOMPARE(w.Part<QComboBox>("AccViewCombo")->currentText(), QString("Home"));
    w.Part("DisconnectButton")->trigger();
    QVERIFY2(fake.Verify().isEmpty(), qPrintable(fake.Verify()));
}

// Sorting the list and choosing another row while a DELE waits: the sweep still sends
// exactly one DELE for each marked row, in the screen order of its start.
void TestMainForm::clicksDuringSweepDoNotMoveIt()
{
    FakePop3Server fake;
    QString script = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 4 40\n";
    const QStringList subjects{"d", "c", "b", "a"};
    for (int n = 1; n <= 4; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nS: Subject: %2\nS: \nS: .\nC: LIST %1\nS: +OK %1 10\n")
                      .arg(n)
                      .arg(subjects[n - 1]);
    script += "C: DELE 1\nW: 400\nS: +OK\nC: DELE 3\nS: +OK\nC: QUIT\nS: +OK\nX\n";
    fake.Load(script);
    Window w(fake.Port());
    w.form->Settings.ConfirmDelete = false;
    w.form->Settings.UseSweepSound = true;
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.form->Settings.Sorting, 0); // number order: rows 0 and 2 are messages 1 and 3
    for (int row : {0, 2}) {
        w.SelectRows({row});
        w.Part("DeleteButton")->trigger();
    }
    w.SelectRows({1});
    QHeaderView* header = w.Grid()->horizontalHeader();
    QTableView* grid = w.Grid();
    QTimer::singleShot(100, w.form.get(), [&] {
        // While DELE 1 waits: sort by subject, then click the last row.
        const QPoint subject(header->sectionViewportPosition(3) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, subject);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(w.Grid()->Model()->index(3, 1)).center());
    });
    w.Part("SweepButton")->trigger();
    QCOMPARE(w.form->Settings.Sorting, 4); // the click did sort
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QVERIFY(w.dialogs.asked.isEmpty());
    QCOMPARE(w.sounds.played, QStringList{"0"});
    w.VerifyDisconnected();
}

// A server with PIPELINING gets the pairs of the whole window at once; a close asked
// for while they are answered reads the replies in flight, then QUIT, nothing after.
void TestMainForm::closeDuringPipelinedFill()
{
    FakePop3Server fake;
    QString script = "S: +OK\nC: CAPA\nS: +OK\nS: PIPELINING\nS: .\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\n"
                     "C: STAT\nS: +OK 3 30\n";
    for (int n = 1; n <= 3; ++n)
        script += QString("C: TOP %1 0\nC: LIST %1\n").arg(n);
    script += "W: 300\n";
    for (int n = 1; n <= 3; ++n)
        script += QString("S: +OK\nS: Subject: %1\nS: \nS: .\nS: +OK %1 10\n").arg(n);
    script += "C: QUIT\nS: +OK\nX\n";
    fake.Load(script);
    Window w(fake.Port());
    QTimer::singleShot(100, w.form.get(), [&] { QVERIFY(!w.form->close()); }); // while the replies wait
    w.Part("ConnectButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(fake.ClientLines().last(), QString("QUIT\r\n"));
    QVERIFY(!w.form->isVisible());
}

void TestMainForm::certificateTrustedThroughTheWindow_data()
{
    QTest::addColumn<int>("security");
    QTest::newRow("TLS") << int(TSecurity::Tls);
    QTest::newRow("STARTTLS") << int(TSecurity::StartTls);
}

// Certificates of an authority the system does not know: the window asks, the user
// trusts, the fingerprint is kept with the account and published, later connections
// ask nothing, a sweep works over TLS, and another certificate is asked about again.
void TestMainForm::certificateTrustedThroughTheWindow()
{
    QFETCH(int, security);
    QTemporaryDir dir;
    DovecotServer::LetMailUserThrough(dir.path());
    TestCertificates authority;
    QString error, certificateA, keyA, certificateB, keyB;
    QVERIFY2(TestCertificates::MakeAuthority(dir.filePath("ca"), &authority, &error), qPrintable(error));
    QVERIFY2(authority.MakeServer("a", "localhost", &certificateA, &keyA, &error), qPrintable(error));
    QVERIFY2(authority.MakeServer("b", "localhost", &certificateB, &keyB, &error), qPrintable(error));
    DovecotServer::Options options = m_options;
    options.messages = 5;
    options.certificateFile = certificateA;
    options.keyFile = keyA;
    DovecotServer serverA;
    QVERIFY2(serverA.Start(dir.filePath("a"), options, &error), qPrintable(error));
    options.certificateFile = certificateB;
    options.keyFile = keyB;
    DovecotServer serverB;
    QVERIFY2(serverB.Start(dir.filePath("b"), options, &error), qPrintable(error));
    auto portOf = [&](const DovecotServer& server) {
        return security == int(TSecurity::Tls) ? server.TlsPort() : server.Port();
    };
    const QByteArray fingerprintA = TestCertificates::FingerprintOf(certificateA);

    Window w(portOf(serverA));
    auto aim = [&](quint16 port) {
        w.form->Controller->Accounts().Table().Edit();
        w.form->Controller->Accounts().Table().FieldByName("ACC_Security").SetAsInteger(security);
        w.form->Controller->Accounts().Table().FieldByName("ACC_Port").SetAsInteger(port);
        w.form->Controller->Accounts().Table().Post();
    };
    aim(portOf(serverA));
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY2(w.dialogs.asked[0].startsWith("The certificate of 127.0.0.1 cannot be verified:"), qPrintable(w.dialogs.asked[0]));
    QVERIFY(w.dialogs.asked[0].contains(FormatFingerprint(fingerprintA)));
    QCOMPARE(w.Panel(0), QString("Connected"));
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 5);
    QVERIFY(w.form->Controller->Session()->Encrypted());
    QCOMPARE(w.form->Controller->Accounts().Table().FieldByName("ACC_Fingerprint").AsString(), fingerprintA);
    {
        TMemTable stored;
        DefineAccTable(stored);
        QCOMPARE(LoadAccounts(stored, w.dir.filePath("accounts.dat")), QString());
        QCOMPARE(stored.FieldByName("ACC_Fingerprint").AsString(), fingerprintA);
        TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, w.dir.filePath("registry"));
        QVERIFY(registry.OpenKey("Software\\Tarnwick Software\\Quarrow\\Tidewatch", false));
        QCOMPARE(registry.ReadString("Fingerprint"), fingerprintA);
        QCOMPARE(registry.ReadInteger("Security"), security);
    }

    // A sweep over the protected session deletes exactly the marked message.
    const QByteArray marked = w.MessageIdOfRow(2);
    w.SelectRows({2});
    w.Part("DeleteButton")->trigger();
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    w.Part("SweepButton")->trigger();
    QCOMPARE(w.dialogs.asked.last(),
             QString("Delete the 1 marked message(s) from the server?\n\nThe swept-mail bin is off: they cannot be "
                     "recovered."));
    w.VerifyDisconnected();
    QCOMPARE(serverA.MessageIdsInMailbox().size(), 4);
    QVERIFY(!serverA.MessageIdsInMailbox().contains(marked));

    // The trusted certificate is not asked about again.
    const int asked = w.dialogs.asked.size();
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.dialogs.asked.size(), asked);
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 4);
    w.Part("DisconnectButton")->trigger();
    w.VerifyDisconnected();

    // Another certificate at the account's address: asked again; declined, nothing
    // more is said and the window is back at its start.
    aim(portOf(serverB));
    w.dialogs.answers = {IUserDialogs::Answer::No};
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.dialogs.asked.size(), asked + 1);
    QVERIFY2(w.dialogs.asked.last().contains("has changed since you trusted it"), qPrintable(w.dialogs.asked.last()));
    QVERIFY(w.dialogs.asked.last().contains(FormatFingerprint(TestCertificates::FingerprintOf(certificateB))));
    w.VerifyDisconnected();
    QCOMPARE(w.form->Controller->Accounts().Table().FieldByName("ACC_Fingerprint").AsString(), fingerprintA);
    QCOMPARE(serverB.MessageIdsInMailbox().size(), 5);
    w.form->close();
}

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"

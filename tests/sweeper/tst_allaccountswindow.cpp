// All accounts as the window shows them: the selector's first entry, one list with an
// Account column that sorts, the state panel with the accounts that failed, and the
// column gone again for a single account.
#include "tests/support/dovecot.h"
#include "tests/support/mainwindow.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTcpServer>

class TestAllAccountsWindow : public QObject {
    Q_OBJECT
private slots:
    void everyAccountInOneList();
};

namespace {

constexpr int kAccountColumn = 9;

void AddAccount(TMemTable& accounts, const QByteArray& name, quint16 port)
{
    AppendTestAccount(accounts, name, port);
    accounts.Post();
}

} // namespace

void TestAllAccountsWindow::everyAccountInOneList()
{
    QTemporaryDir dir;
    DovecotServer::LetMailUserThrough(dir.path());
    DovecotServer server;
    DovecotServer::Options options;
    options.messages = 6;
    QString error;
    QVERIFY2(server.Start(dir.filePath("server"), options, &error), qPrintable(error));
    quint16 closed = 0; // a port where nothing listens: that account's connect is refused
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    Window w(server.Port()); // its account "Test"
    TMemTable& accounts = w.form->Controller->Accounts().Table();
    AddAccount(accounts, "Second", server.Port());
    AddAccount(accounts, "Broken", closed);

    auto* box = w.Part<QComboBox>("AccViewCombo");
    QCOMPARE(box->itemText(0), QString("All accounts"));
    box->setCurrentIndex(0);
    emit box->activated(0);
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.Panel(0), QString("Connected: 2 of 3 accounts (Broken failed)"));
    QVERIFY2(w.Part<QLabel>("StatusPanel0")->toolTip().startsWith("Broken: "),
             qPrintable(w.Part<QLabel>("StatusPanel0")->toolTip()));
    QCOMPARE(w.Panel(1), QString("Total:12"));
    QCOMPARE(w.Commands(), QString("0001110111111111")); // as connected to one account
    QVERIFY(w.dialogs.asked.isEmpty());

    // The Account column shows, and its title sorts the list by account.
    TMessageGrid* grid = w.Grid();
    QCOMPARE(grid->Model()->headerData(kAccountColumn, Qt::Horizontal).toString(), QString("Account"));
    QVERIFY(!grid->isColumnHidden(kAccountColumn));
    const TMemTable& list = *w.form->Controller->Messages();
    const int accountField = list.FieldNo("MM_Account");
    QCOMPARE(grid->SortByTitle(kAccountColumn), 14);
    QCOMPARE(list.ValueAt(0, accountField), QByteArray("Second"));
    QCOMPARE(grid->SortByTitle(kAccountColumn), 15);
    QCOMPARE(list.ValueAt(0, accountField), QByteArray("Test"));
    QCOMPARE(grid->horizontalHeader()->sortIndicatorSection(), kAccountColumn);
    // The Read column (IMAP's \Seen) is hidden by default; its title sorts too.
    constexpr int kReadColumn = kAccountColumn + 1;
    QCOMPARE(grid->Model()->headerData(kReadColumn, Qt::Horizontal).toString(), QString("Read"));
    QVERIFY(grid->isColumnHidden(kReadColumn));
    QCOMPARE(grid->SortByTitle(kReadColumn), 16);
    QCOMPARE(grid->SortByTitle(kReadColumn), 17);
    QCOMPARE(grid->horizontalHeader()->sortIndicatorSection(), kReadColumn);

    w.Part("DisconnectButton")->trigger();
    w.VerifyDisconnected();
    QVERIFY(!w.form->Controller->Connected());

    // One account again: its own list, without the column.
    const int test = box->findText("Test");
    box->setCurrentIndex(test);
    emit box->activated(test);
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.Panel(0), QString("Connected"));
    QCOMPARE(w.Panel(1), QString("Total:6"));
    QVERIFY(grid->isColumnHidden(kAccountColumn));
    QVERIFY(w.Part<QLabel>("StatusPanel0")->toolTip().isEmpty());

    // Refresh reads what the box says: every account again.
    box->setCurrentIndex(0);
    emit box->activated(0);
    w.Part("RefreshButton")->trigger();
    QCOMPARE(w.Panel(0), QString("Connected: 2 of 3 accounts (Broken failed)"));
    QCOMPARE(w.Panel(1), QString("Total:12"));
    QVERIFY(!grid->isColumnHidden(kAccountColumn));

    // Sweep & Refresh: the marked row goes from its own server (one mailbox behind
    // both accounts here), and the list is read again from every account.
    const QByteArray marked = w.MessageIdOfRow(0);
    w.SelectRows({0});
    w.Part("DeleteButton")->trigger();
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    w.Part("SRButton")->trigger();
    QVERIFY2(w.dialogs.asked.last().contains("Test: 1"), qPrintable(w.dialogs.asked.last()));
    QVERIFY(!server.MessageIdsInMailbox().contains(marked));
    QCOMPARE(server.MessageIdsInMailbox().size(), 5);
    QCOMPARE(w.Panel(0), QString("Connected: 2 of 3 accounts (Broken failed)"));
    QCOMPARE(w.Panel(1), QString("Total:10"));
    QCOMPARE(w.Commands(), QString("0001110111111111"));
    w.Part("DisconnectButton")->trigger();
    w.VerifyDisconnected();
}

QTEST_MAIN(TestAllAccountsWindow)
#include "tst_allaccountswindow.moc"

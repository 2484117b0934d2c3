#include "accounts/publish.h"
#include "data/sweptbin.h"
#include "sweeper/sweptmailform.h"
#include "tests/support/mainwindow.h"

#include <QDBusConnection>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSortFilterProxyModel>

// The "Swept mail" window from the Tools menu: the bin's messages as rows, search,
// sorting, View in the viewer, Save as .eml, Delete for good and Empty bin. Subjects
// that look like markup stay text.
class TestSweptWindow : public QObject {
    Q_OBJECT
private slots:
    void commands();
    void checkerAsksForTheWindow();
};

namespace {

void KeepMessage(TSweptBin& bin, const QString& subject, const QByteArray& body, qint64 size)
{
    TSweptItem item;
    item.account = "Test";
    item.from = "Ann <ann@example.org>";
    item.subject = subject;
    item.size = size;
    bin.Keep(item, "From: Ann <ann@example.org>\r\nSubject: " + subject.toUtf8() + "\r\n\r\n" + body + "\r\n");
}

} // namespace

void TestSweptWindow::commands()
{
    Window w(1);
    TSweptBin bin(w.form->Controller->SweptFolder());
    KeepMessage(bin, "Invoice", "first body", 300);
    KeepMessage(bin, "<b>Prize</b> <img src=x>", "second body", 100);
    KeepMessage(bin, "Newsletter", "third body", 200);

    w.Part("MMSweptMailItem")->trigger();
    auto* window = w.form->findChild<TSweptMailForm*>("SweptMailForm");
    QVERIFY(window && window->isVisible());
    QAbstractItemModel* rows = window->SweptGrid->model();
    QCOMPARE(rows->rowCount(), 3);
    QVERIFY(window->SpaceLabel->text().startsWith("3 message(s)"));

    // Sorting by size, and the search.
    window->SweptGrid->sortByColumn(4, Qt::AscendingOrder);
    QCOMPARE(rows->index(0, 3).data().toString(), QString("<b>Prize</b> <img src=x>"));
    window->SearchEdit->setText("invoice");
    QCOMPARE(rows->rowCount(), 1);
    QVERIFY2(window->SpaceLabel->text().startsWith("1 of 3 message(s) shown, "), qPrintable(window->SpaceLabel->text()));
    window->SearchEdit->setText("nothing like it");
    QVERIFY(window->SpaceLabel->text().startsWith("0 of 3 message(s) shown, "));
    QVERIFY(!window->ViewButton->isEnabled() && !window->DeleteButton->isEnabled());
    QVERIFY(window->EmptyButton->isEnabled()); // the bin still holds three
    window->SearchEdit->clear();
    QCOMPARE(rows->rowCount(), 3);
    QVERIFY(window->SpaceLabel->text().startsWith("3 message(s), "));

    // View: the message in the viewer.
    window->SweptGrid->setCurrentIndex(rows->index(0, 0));
    window->ViewButton->click();
    auto* viewer = w.Part<TViewMsgForm>("ViewMsgForm");
    QTRY_VERIFY(viewer->isVisible());
    QCOMPARE(viewer->ViewMsgMemo->toPlainText().trimmed(), QString("second body"));
    QCOMPARE(viewer->ViewMsgHeader->text(), QString("From: Ann <ann@example.org>\nSubject: <b>Prize</b> <img src=x>"));
    QCOMPARE(viewer->ViewMsgHeader->textFormat(), Qt::PlainText);
    // Escape closes the viewer.
    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    QTest::keyClick(viewer->ViewMsgMemo, Qt::Key_Escape);
    QTRY_VERIFY(!viewer->isVisible());

    // Save as: a name offered (from when it was swept, never from its text), and the
    // kept bytes as they are.
    w.dialogs.saveName = w.dir.filePath("saved.eml");
    window->SaveButton->click();
    QVERIFY2(QRegularExpression("^swept-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.eml$").match(w.dialogs.suggestedName).hasMatch(),
             qPrintable(w.dialogs.suggestedName));
    QFile saved(w.dialogs.saveName);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().endsWith("\r\n\r\nsecond body\r\n"));

    // Delete for good: asked first; No keeps it.
    window->SweptGrid->selectRow(0);
    w.dialogs.answers = {IUserDialogs::Answer::No};
    window->DeleteButton->click();
    QCOMPARE(rows->rowCount(), 3);
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    window->DeleteButton->click();
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(bin.Items().size(), 2);

    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    window->EmptyButton->click();
    QCOMPARE(rows->rowCount(), 0);
    QCOMPARE(bin.SpaceUsed(), 0);
    QVERIFY(!window->ViewButton->isEnabled());
}

// The checker's "Swept mail..." with the sweeper running: its broadcast on the session
// bus brings up the sweeper's window.
void TestSweptWindow::checkerAsksForTheWindow()
{
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(daemon.waitForReadyRead(10000));
    const QString address = QString::fromLatin1(daemon.readLine()).trimmed();
    {
        Window w(1, "tester", "secret", QDBusConnection::connectToBus(address, "sweeper"));
        QVERIFY(!w.form->findChild<TSweptMailForm*>());
        BroadcastMessage(QLatin1String(kShowSweptMail), QDBusConnection::connectToBus(address, "checker"));
        QTRY_VERIFY_WITH_TIMEOUT(w.form->findChild<TSweptMailForm*>() && w.form->findChild<TSweptMailForm*>()->isVisible(),
                                 5000);
    }
    QDBusConnection::disconnectFromBus("sweeper");
    QDBusConnection::disconnectFromBus("checker");
    daemon.kill();
    daemon.waitForFinished(5000);
}

QTEST_MAIN(TestSweptWindow)
#include "tst_sweptwindow.moc"

#include "accounts/publish.h"
#include "data/sweptbin.h"
#include "sweeper/appdialogs.h"
#include "sweeper/sweptmailform.h"
#include "tests/support/mainwindow.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

// The "Swept mail" window from the Tools menu: the bin's messages as rows, search,
// sorting, View in the viewer, Save as .eml, Delete for good and Empty bin. Subjects
// that look like markup stay text.
class TestSweptWindow : public QObject {
    Q_OBJECT
private slots:
    void commands();
    void questionsCountAndAnswerNoByEnter_data();
    void questionsCountAndAnswerNoByEnter();
    void rowCommandsNeedASelectedRow();
    void viewerOnScreenInFront_data();
    void viewerOnScreenInFront();
    void checkerAsksForTheWindow();
    void undeletableMessagesStayListed();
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

void TestSweptWindow::questionsCountAndAnswerNoByEnter_data()
{
    QTest::addColumn<int>("kept");
    QTest::addColumn<QList<int>>("selected"); // rows selected before the command
    QTest::addColumn<bool>("empty");          // Empty bin, else Delete for good
    QTest::addColumn<QString>("question");
    QTest::newRow("one selected") << 3 << QList<int>{0} << false << "Delete the selected message for good?";
    QTest::newRow("two selected") << 3 << QList<int>{0, 2} << false << "Delete the 2 selected messages for good?";
    QTest::newRow("bin of one") << 1 << QList<int>{} << true << "Delete the one message in the bin for good?";
    QTest::newRow("bin of 75") << 75 << QList<int>{1} << true << "Delete the 75 messages in the bin for good?";
}

// Delete for good and Empty bin, by their Alt keys, with the real message boxes: the
// question counts what goes and says that POP3 has no way back; Enter answers No; the
// box belongs to the swept-mail window, and the keyboard focus is back there after it
// (its Alt keys work again: the second question is answered Yes).
void TestSweptWindow::questionsCountAndAnswerNoByEnter()
{
    QFETCH(int, kept);
    QFETCH(QList<int>, selected);
    QFETCH(bool, empty);
    QFETCH(QString, question);
    QTemporaryDir dir;
    TSweptBin bin(dir.filePath("Swept"));
    for (int n = 0; n < kept; ++n)
        KeepMessage(bin, QString("Message %1").arg(n), "body", 100 + n);
    QWidget main; // the main window, which the program's dialogs are given
    main.resize(600, 400);
    main.show();
    TAppDialogs dialogs(&main);
    TSweptMailForm window(bin, dialogs, {}, &main);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* selection = window.SweptGrid->selectionModel();
    selection->clearSelection();
    for (int row : selected)
        selection->select(window.SweptGrid->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const Qt::Key key = empty ? Qt::Key_E : Qt::Key_D;

    QString text;
    QWidget* owner = nullptr;
    // An Alt key clicks its button a moment later: the box is answered once it shows.
    QTimer poll;
    poll.setInterval(10);
    bool answerYes = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        text = box->text();
        owner = box->parentWidget();
        if (answerYes)
            box->button(QMessageBox::Yes)->click();
        else
            QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start();
    QTest::keyClick(&window, key, Qt::AltModifier);
    QTRY_VERIFY(!text.isEmpty());
    QVERIFY2(text.startsWith(question + "\n\n"), qPrintable(text));
    QVERIFY2(text.contains("POP3 cannot put mail back"), qPrintable(text));
    QVERIFY(text.contains("mail program") && text.contains("Save as"));
    QCOMPARE(owner, &window);
    QCOMPARE(bin.Items().size(), kept); // Enter: No
    QTRY_COMPARE(QApplication::activeWindow(), &window);

    text.clear();
    answerYes = true;
    poll.start();
    QTest::keyClick(&window, key, Qt::AltModifier);
    QTRY_VERIFY(!text.isEmpty());
    QVERIFY2(text.startsWith(question), qPrintable(text));
    QCOMPARE(bin.Items().size(), empty ? 0 : kept - selected.size());
    QCOMPARE(window.SweptGrid->model()->rowCount(), bin.Items().size());
}

// The row commands are off while no row is selected (so that Alt+D cannot do nothing
// in silence), and the window says that swept mail cannot go back to the server.
void TestSweptWindow::rowCommandsNeedASelectedRow()
{
    Window w(1);
    TSweptBin bin(w.form->Controller->SweptFolder());
    KeepMessage(bin, "Invoice", "first body", 300);
    KeepMessage(bin, "Newsletter", "second body", 200);
    w.Part("MMSweptMailItem")->trigger();
    auto* window = w.form->findChild<TSweptMailForm*>("SweptMailForm");
    QVERIFY(window && window->isVisible());
    QVERIFY(window->NoWayBackNote->isVisible());
    QVERIFY(window->NoWayBackNote->text().contains("POP3 cannot put mail back"));
    QCOMPARE(window->NoWayBackNote->textFormat(), Qt::PlainText);

    // Opened with the newest message selected: its commands work at once.
    QCOMPARE(window->SelectedFiles().size(), 1);
    QList<QPushButton*> rowCommands{window->ViewButton, window->SaveButton, window->OpenButton, window->DeleteButton};
    for (QPushButton* button : rowCommands)
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));

    // No row selected: the row commands are off, Empty bin stays on; Alt+D asks nothing.
    window->SweptGrid->clearSelection();
    for (QPushButton* button : rowCommands)
        QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(window->EmptyButton->isEnabled());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_D, Qt::AltModifier);
    QTest::qWait(300); // an Alt key clicks its button after 100 ms
    QCOMPARE(w.dialogs.asked, QStringList());
    QCOMPARE(bin.Items().size(), 2);

    // A row selected again: on again, and Delete for good removes it; the row that
    // followed is then selected.
    window->SweptGrid->selectRow(0);
    QVERIFY(window->DeleteButton->isEnabled());
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    QTest::keyClick(window, Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(w.dialogs.asked.size(), 1);
    QCOMPARE(bin.Items().size(), 1);
    QCOMPARE(window->SelectedFiles().size(), 1);
    QVERIFY(window->DeleteButton->isEnabled());
}

void TestSweptWindow::viewerOnScreenInFront_data()
{
    QTest::addColumn<QString>("before"); // where the viewer was left
    QTest::newRow("first view") << "";
    QTest::newRow("partly off the screen") << "off";
    QTest::newRow("larger than the screen") << "large";
    QTest::newRow("minimised") << "minimised";
}

// View beside a maximised main window: the viewer comes up in front (active), wholly
// on the screen and no larger than it; the first time 500 by 350, centred.
void TestSweptWindow::viewerOnScreenInFront()
{
    QFETCH(QString, before);
    Window w(1);
    w.form->showMaximized();
    TSweptBin bin(w.form->Controller->SweptFolder());
    KeepMessage(bin, "Invoice", "first body", 300);
    auto* viewer = w.Part<TViewMsgForm>("ViewMsgForm");
    const QRect available = w.form->screen()->availableGeometry();
    if (before == "off" || before == "large" || before == "minimised") {
        // Shown once, then left where the test puts it.
        viewer->show();
        viewer->hide();
        if (before == "off")
            viewer->setGeometry(available.right() - 150, available.bottom() - 100, 500, 350);
        else if (before == "large")
            viewer->setGeometry(-20, 10, available.width() + 300, available.height() + 200);
        else
            viewer->showMinimized();
    }
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));

    w.Part("MMSweptMailItem")->trigger();
    auto* window = w.form->findChild<TSweptMailForm*>("SweptMailForm");
    QVERIFY(window);
    window->SweptGrid->selectRow(0);
    window->ViewButton->click();
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    QVERIFY(viewer->isVisible() && !viewer->isMinimized());
    QVERIFY2(available.contains(viewer->frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4").arg(viewer->x()).arg(viewer->y()).arg(viewer->width()).arg(viewer->height())));
    if (before.isEmpty()) {
        QCOMPARE(viewer->size(), QSize(500, 350));
        QVERIFY(qAbs(viewer->geometry().center().x() - available.center().x()) <= 1);
        QVERIFY(qAbs(viewer->geometry().center().y() - available.center().y()) <= 1);
    }
    QCOMPARE(viewer->ViewMsgMemo->toPlainText().trimmed(), QString("first body"));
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


// Messages whose files cannot be deleted (a folder the user may not change) stay in
// the bin and its list, and the window says so, for Delete for good and Empty bin.
// Root may delete them all the same: run as an ordinary user.
void TestSweptWindow::undeletableMessagesStayListed()
{
    if (::geteuid() == 0)
        QSKIP("root deletes files whatever the folder's permissions");
    Window w(1);
    TSweptBin bin(w.form->Controller->SweptFolder());
    KeepMessage(bin, "First", "one", 100);
    KeepMessage(bin, "Second", "two", 100);
    const QString newFolder = bin.Folder() + "/new";
    QVERIFY(QFile::setPermissions(newFolder, QFile::ReadOwner | QFile::ExeOwner));
    auto restore = qScopeGuard([&] {
        QFile::setPermissions(newFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    w.Part("MMSweptMailItem")->trigger();
    auto* window = w.form->findChild<TSweptMailForm*>("SweptMailForm");
    QVERIFY(window && window->isVisible());
    QAbstractItemModel* rows = window->SweptGrid->model();
    QCOMPARE(rows->rowCount(), 2);

    // Yes to the button's question: then the window says what stayed, and both stay.
    auto refused = [&](QPushButton* button, const char* said) {
        w.dialogs.asked.clear();
        w.dialogs.answers = {IUserDialogs::Answer::Yes};
        button->click();
        QCOMPARE(w.dialogs.asked.size(), 2);
        QVERIFY2(w.dialogs.asked.last().startsWith(said), qPrintable(w.dialogs.asked.last()));
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(bin.Items().size(), 2);
    };
    window->SweptGrid->selectRow(0);
    refused(window->DeleteButton, "The message could not be deleted and stays in the bin.");
    if (QTest::currentTestFailed())
        return;
    refused(window->EmptyButton, "2 of the 2 messages could not be deleted and stay in the bin.");
    if (QTest::currentTestFailed())
        return;

    // Once the folder may be changed again, they go.
    restore.dismiss();
    QVERIFY(QFile::setPermissions(newFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    w.dialogs.asked.clear();
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    window->EmptyButton->click();
    QCOMPARE(w.dialogs.asked.size(), 1);
    QCOMPARE(rows->rowCount(), 0);
    QCOMPARE(bin.Items().size(), 0);
}

QTEST_MAIN(TestSweptWindow)
#include "tst_sweptwindow.moc"

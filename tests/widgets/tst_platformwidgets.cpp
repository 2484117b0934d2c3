#include "platform/widgets/helpviewer.h"
#include "platform/widgets/messageboxes.h"
#include "tests/support/filewatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

class TestPlatformWidgets : public QObject {
    Q_OBJECT
private slots:
    void messageBoxes_data();
    void messageBoxes();
    void messageBoxTextIsText_data();
    void messageBoxTextIsText();
    void helpTopics_data();
    void helpTopics();
};

void TestPlatformWidgets::messageBoxes_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press"); // the standard button the user presses; 0 closes the box, -1 presses Enter
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("icon");
    using B = IUserDialogs::Buttons;
    using A = IUserDialogs::Answer;
    using I = IUserDialogs::Icon;
    QTest::newRow("OK") << int(B::Ok) << int(QMessageBox::Ok) << int(A::Ok) << int(I::Question);
    QTest::newRow("Yes") << int(B::YesNo) << int(QMessageBox::Yes) << int(A::Yes) << int(I::Question);
    QTest::newRow("No") << int(B::YesNo) << int(QMessageBox::No) << int(A::No) << int(I::Question);
    QTest::newRow("Cancel") << int(B::OkCancel) << int(QMessageBox::Cancel) << int(A::Cancel) << int(I::Question);
    QTest::newRow("closed: No") << int(B::YesNo) << 0 << int(A::No) << int(I::Question);
    QTest::newRow("question, Enter: Yes") << int(B::YesNo) << -1 << int(A::Yes) << int(I::Question);
    // A warning's question (trusting a certificate) is not answered Yes by a reflex.
    QTest::newRow("warning, Enter: No") << int(B::YesNo) << -1 << int(A::No) << int(I::Warning);
}

void TestPlatformWidgets::messageBoxes()
{
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(int, answer);
    QFETCH(int, icon);
    QString seenText, seenTitle;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenText = box->text();
        seenTitle = box->windowTitle();
        if (press < 0)
            QTest::keyClick(box, Qt::Key_Return);
        else if (press)
            box->button(QMessageBox::StandardButton(press))->click();
        else
            box->reject();
    });
    TMessageBoxDialogs dialogs;
    const auto result = dialogs.Message("Delete selected messages?", "Quarrow", IUserDialogs::Icon(icon),
                                        IUserDialogs::Buttons(buttons));
    QCOMPARE(int(result), answer);
    QCOMPARE(seenText, QString("Delete selected messages?"));
    QCOMPARE(seenTitle, QString("Quarrow"));
}

// A server's reply, a subject or a file name in a message box: shown as written, and
// nothing it names is loaded.
void TestPlatformWidgets::messageBoxTextIsText_data()
{
    QTest::addColumn<QString>("text"); // BAIT stands for the bait file's path
    QTest::newRow("image in a refusal") << "-ERR <img src=\"BAIT\">";
    QTest::newRow("link and bold") << "Connection failed\n\n<b>Pay</b> at <a href=\"file://BAIT\">here</a>";
    QTest::newRow("style import") << "<style>@import url(BAIT);</style><p>x</p>";
    QTest::newRow("table background") << "<table background=\"BAIT\"><tr><td>x</td></tr></table>";
}

void TestPlatformWidgets::messageBoxTextIsText()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString bait = dir.filePath("bait.png");
    TFileWatch watch;
    QVERIFY(watch.Bait(bait, "not a picture"));
    text.replace("BAIT", bait);
    QStringList shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        QApplication::processEvents();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                shown << label->text() + "|" + QString::number(label->textFormat());
        }
        box->grab(); // painted, as a user would see it
        box->accept();
    });
    TMessageBoxDialogs dialogs;
    dialogs.Message(text, "Quarrow", IUserDialogs::Icon::Stop, IUserDialogs::Buttons::Ok);
    QCOMPARE(shown, QStringList{text + "|" + QString::number(Qt::PlainText)});
    QCOMPARE(watch.Events(), 0);
}

void TestPlatformWidgets::helpTopics_data()
{
    QTest::addColumn<int>("topic");
    for (int topic : {21, 17, 18, 23, 37, 41})
        QTest::newRow(qPrintable(QString::number(topic))) << topic;
}

void TestPlatformWidgets::helpTopics()
{
    QFETCH(int, topic);
    help::ShowTopic(topic);
    QCOMPARE(help::CurrentLocation(), QString("qrc:/help/quarrow.html#topic-%1").arg(topic));
    auto* window = qobject_cast<QTextBrowser*>(QApplication::topLevelWidgets().value(0));
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // The page has a real section for every topic the windows ask for.
    QVERIFY(window->toHtml().contains(QString("topic-%1").arg(topic)));
    QVERIFY(window->document()->toPlainText().size() > 1000);
    help::ShowContents();
    QCOMPARE(help::CurrentLocation(), QString("qrc:/help/quarrow.html#contents"));
}

QTEST_MAIN(TestPlatformWidgets)
#include "tst_platformwidgets.moc"

/*
 * Exercises the platform widget layer. It covers the answers that message boxes return, that their
 * text is shown as plain text without loading anything it names, the help window's topics and
 * anchors, and the pure window-placement functions, checked against worked rectangles. Modal
 * message boxes block inside Message, so each of those tests queues a zero-delay timer first. The
 * timer fires inside the box's own event loop, then inspects and answers the active modal widget.
 * The help tests find the help window as the top-level QTextBrowser and check where it sits
 * relative to a maximised main window and what it does when Escape is pressed.
 */
#include "platform/widgets/helpviewer.h"
#include "platform/widgets/messageboxes.h"
#include "platform/windowplace.h"
#include "tests/support/filewatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>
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
    void placement_data();
    void placement();
    void helpOnScreenInFront();
    void escapeClosesHelp();
};

namespace {

// Returns the first top-level widget that is a QTextBrowser, or null when there is none.
QTextBrowser* HelpWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* browser = qobject_cast<QTextBrowser*>(widget))
            return browser;
    }
    return nullptr;
}

} // namespace

void TestPlatformWidgets::messageBoxes_data()
{
    QTest::addColumn<int>("buttons");
    // The enum values are stored as int in the columns and cast back in the test.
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
    // Enter presses the box's default button: Yes for a question here, and No for a warning in the
    // next row.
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
    // The timer has to be queued before Message, because Message does not return until the box is
    // answered. It then fires inside the box's event loop, when the box is already the active
    // modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenText = box->text();
        seenTitle = box->windowTitle();
        // A negative press means Return, a positive one clicks that standard button, and zero
        // rejects the box as closing it would. That is why the "closed" row expects No.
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
        // Lets the box finish laying out and showing its labels before they are read.
        QApplication::processEvents();
        // Each visible label with text is recorded as its text, a bar and its format number. The
        // single expected entry therefore checks both that the text is unchanged and that it is
        // Qt::PlainText.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                shown << label->text() + "|" + QString::number(label->textFormat());
        }
        // Grabbing paints the box, which is the point where rich text would fetch the images and
        // styles it names. The watch must then report zero events for the bait file.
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
    for (int topic : {21, 17, 18, 19, 23, 37, 41})
        QTest::newRow(qPrintable(QString::number(topic))) << topic;
}

void TestPlatformWidgets::helpTopics()
{
    QFETCH(int, topic);
    help::ShowTopic(topic);
    QCOMPARE(help::CurrentLocation(), QString("qrc:/help/quarrow.html#topic-%1").arg(topic));
    // Takes the first top-level widget and expects it to be the help browser.
    auto* window = qobject_cast<QTextBrowser*>(QApplication::topLevelWidgets().value(0));
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // The page has a real section for every topic the windows ask for.
    QVERIFY(window->toHtml().contains(QString("topic-%1").arg(topic)));
    // More than 1000 characters shows that the real page loaded, not an empty or error page.
    QVERIFY(window->document()->toPlainText().size() > 1000);
    help::ShowContents();
    QCOMPARE(help::CurrentLocation(), QString("qrc:/help/quarrow.html#contents"));
}

// Where a window goes: wholly on the screen's free area (frame included), no larger
// than it, moved only as far as needed; centred where it has no place yet.
void TestPlatformWidgets::placement_data()
{
    // In the centred rows only the size of this rectangle is used.
    QTest::addColumn<QRect>("window"); // inner rectangle; an empty one: centre a window of its size
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("placed");
    const QRect screen(0, 0, 1280, 1024);
    const QRect underPanel(0, 32, 1280, 992); // a panel along the top
    const QMargins none, frame(4, 30, 4, 4);
    QTest::newRow("on the screen: stays") << QRect(100, 100, 500, 350) << screen << none << QRect(100, 100, 500, 350);
    // The right edge 1000 + 500 = 1500 is past 1280, so the window moves left to 1280 - 500 = 780
    // and keeps its size.
    QTest::newRow("off to the right") << QRect(1000, 100, 500, 350) << screen << none << QRect(780, 100, 500, 350);
    QTest::newRow("off to the left and top") << QRect(-200, -50, 500, 350) << screen << none << QRect(0, 0, 500, 350);
    QTest::newRow("below the bottom") << QRect(100, 1500, 500, 350) << screen << none << QRect(100, 674, 500, 350);
    // The panel ends at y 32 and the top frame is 30 high, so the inner top becomes 32 + 30 = 62.
    QTest::newRow("title bar under a panel") << QRect(100, 10, 500, 350) << underPanel << frame
                                             << QRect(100, 62, 500, 350);
    // The bottom frame of 4 has to fit too, so the window moves up to 1024 - 4 - 350 = 670.
    QTest::newRow("frame off the bottom") << QRect(100, 700, 500, 350) << screen << frame << QRect(100, 670, 500, 350);
    QTest::newRow("larger than the screen") << QRect(-10, -10, 2000, 1500) << screen << none << QRect(0, 0, 1280, 1024);
    // The window shrinks to 1280 - 8 = 1272 by 992 - 34 = 958 and sits inside the frame at (4,
    // 62).
    QTest::newRow("larger, with frame and panel") << QRect(50, 50, 2000, 1500) << underPanel << frame
                                                  << QRect(4, 62, 1272, 958);
    QTest::newRow("second screen, off its left") << QRect(1200, 100, 500, 350) << QRect(1280, 0, 1024, 768) << none
                                                 << QRect(1280, 100, 500, 350);
    // The centre is at ((1280 - 500) / 2, (1024 - 350) / 2) = (390, 337).
    QTest::newRow("centred") << QRect(0, 0, 500, 350) << screen << none << QRect(390, 337, 500, 350);
    // The framed size is 568 by 514. That gives x = (1280 - 568) / 2 + 4 = 360 and y = 32 + (992 -
    // 514) / 2 + 30 = 301.
    QTest::newRow("centred under a panel, with frame") << QRect(0, 0, 560, 480) << underPanel << frame
                                                       << QRect(360, 301, 560, 480);
    // The height shrinks to 400 - 34 = 366, which leaves y at the top frame of 30. x is (640 -
    // 568) / 2 + 4 = 40.
    QTest::newRow("centred on a small screen") << QRect(0, 0, 560, 480) << QRect(0, 0, 640, 400) << frame
                                               << QRect(40, 30, 560, 366);
}

void TestPlatformWidgets::placement()
{
    QFETCH(QRect, window);
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QRect, placed);
    // The function under test is chosen by the data tag, so every row named "centred..." goes to
    // CentredOnScreen.
    const bool centre = QString(QTest::currentDataTag()).startsWith("centred");
    const QRect result = centre ? platform::CentredOnScreen(window.size(), available, frame)
                                : platform::FitOnScreen(window, available, frame);
    QCOMPARE(result, placed);
    // On every row the placed rectangle, frame included, has to lie inside the available area.
    QVERIFY(available.contains(result.marginsAdded(frame)));
}

// Help opened from a maximised window: on the screen, in front of it (kept above it
// as its transient parent) and active; moved back onto the screen when it was left
// off it.
void TestPlatformWidgets::helpOnScreenInFront()
{
    QWidget main;
    // Maximised, the main window covers the available area, so the help window can only be seen in
    // front of it.
    main.showMaximized();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    const QRect available = main.screen()->availableGeometry();

    help::ShowTopic(21);
    QPointer<QTextBrowser> window = HelpWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(available.contains(window->frameGeometry()));
    // The transient parent is what keeps the help window above the main one.
    QCOMPARE(window->windowHandle()->transientParent(), main.windowHandle());

    // Left partly off the screen, and larger than it: back on it when asked for again.
    window->hide();
    // This leaves the window 100 pixels in from the right and bottom edges and 200 wider than the
    // screen. It must come back shrunk in width, while its 480 height already fits and is kept.
    window->setGeometry(available.right() - 100, available.bottom() - 100, available.width() + 200, 480);
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    help::ShowTopic(37);
    // The same window is reused, and QPointer would read null had it been deleted.
    QCOMPARE(HelpWindow(), window.data());
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(available.contains(window->frameGeometry()));
    QCOMPARE(window->height(), 480);
    window->close();
}

void TestPlatformWidgets::escapeClosesHelp()
{
    help::ShowContents();
    QPointer<QTextBrowser> window = HelpWindow();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->viewport(), Qt::Key_Escape);
    // The check polls, and accepts either a deleted window, where the QPointer is null, or a
    // hidden one.
    QTRY_VERIFY(!window || !window->isVisible());
}

QTEST_MAIN(TestPlatformWidgets)
#include "tst_platformwidgets.moc"

// Reading without sweeping: the viewer, offline lists, Reply and the e-mail client.
#include "data/codepage.h"
#include "data/messagetable.h"
#include "data/screentext.h"
#include "sweeper/viewmsgform.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/filewatch.h"
#include "tests/support/files.h"
#include "tests/support/mainwindow.h"
#include "transport/mailmessage.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QShortcut>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <sys/resource.h>

namespace {

// Catches what the window hands to the desktop for "mailto".
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened << url; }
};

// A one-message mailbox whose RETR answers with the given header and body lines.
QString OneMessage(const QString& subject, const QString& retr)
{
    return "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 1 10\n"
           "C: TOP 1 0\nS: +OK\nR: Subject: "
           + subject + "\\r\\n\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\n" + retr;
}

// A retrieved message whose body is the given lines of one part.
TMailMessage Body(const QByteArray& contentType, const QList<QByteArray>& lines)
{
    TMailMessage message;
    message.Body = lines;
    message.BodyTextLines = lines.size();
    message.BodyContentType = contentType;
    return message;
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A desktop of the test's own (the freedesktop default-applications database): with
// a stand-in mail program for mailto that leaves a file behind when started, or none.
struct DesktopDefaults {
    QTemporaryDir xdg;
    QString started;
    QByteArray old[4];
    static constexpr const char* kNames[4] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};

    explicit DesktopDefaults(bool mailProgram)
    {
        started = xdg.filePath("client started; rm -rf x");
        QDir().mkpath(xdg.filePath("config"));
        QDir().mkpath(xdg.filePath("data/applications"));
        if (mailProgram) {
            QFile database(xdg.filePath("config/mimeapps.list"));
            if (database.open(QIODevice::WriteOnly))
                database.write("[Default Applications]\nx-scheme-handler/mailto=missing.desktop;stand-in.desktop;\n");
            database.close();
            QFile entry(xdg.filePath("data/applications/stand-in.desktop"));
            if (entry.open(QIODevice::WriteOnly))
                entry.write("[Desktop Entry]\nType=Application\nName=Stand-in mail\nExec=touch \""
                            + QFile::encodeName(started) + "\" %u\n");
            entry.close();
        }
        const QString folders[4] = {xdg.filePath("config"), xdg.filePath("data"), xdg.filePath("none"),
                                    xdg.filePath("none")};
        for (int i = 0; i < 4; ++i) {
            old[i] = qgetenv(kNames[i]);
            qputenv(kNames[i], QFile::encodeName(folders[i]));
        }
    }
    ~DesktopDefaults()
    {
        for (int i = 0; i < 4; ++i)
            qputenv(kNames[i], old[i]);
    }
};

} // namespace

class TestReading : public QObject {
    Q_OBJECT
private slots:
    void viewerShowsDecodedText_data();
    void viewerShowsDecodedText();
    void viewerCodePagesAndFailures();
    void viewerSaves();
    void viewerLoadsNothing_data();
    void viewerLoadsNothing();
    void viewerShowsHugeBodyInPart();
    void viewerIsAWindow();
    void saveAsKeepsPermissions_data();
    void saveAsKeepsPermissions();
    void headerPanePopup();
    void offlineListSavedAndOpened();
    void openRefusesOtherFiles();
    void bigListOpensResponsively_data();
    void bigListOpensResponsively();
    void replyUrls();
    void replyWithoutMailProgram();
    void mailClient_data();
    void mailClient();
};

void TestReading::viewerShowsDecodedText_data()
{
    QTest::addColumn<QString>("retr");
    QTest::addColumn<QString>("shown");
    QTest::newRow("quoted-printable UTF-8")
        << "S: Content-Type: text/plain;\nR: \\tcharset=\"utf-8\"\\r\\n\nS: Content-Transfer-Encoding: quoted-printable\nS: \n"
           "S: Gr=C3=BC=C3=9Fe aus K=C3=B6=\nS: ln\nS: .\n"
        << QString::fromUtf8("Grüße aus Köln");
    QTest::newRow("base64 windows-1251")
        << "S: Content-Type: text/plain; charset=windows-1251\nS: Content-Transfer-Encoding: base64\nS: \nS: z/Do4uXy\nS: .\n"
        << QString::fromUtf8("Привет");
    QTest::newRow("HTML only")
        << "S: Content-Type: text/html; charset=utf-8\nS: \nS: <html><body><p>Hello <b>there</b></p>\nS: "
           "<script>x()</script></body></html>\nS: .\n"
        << "Hello there";
    QTest::newRow("multipart: first part's text, then the file")
        << "S: Content-Type: multipart/mixed; boundary=\"b1\"\nS: \nS: --b1\n"
           "S: Content-Type: text/plain; charset=iso-8859-1\nS: Content-Transfer-Encoding: quoted-printable\nS: \n"
           "S: caf=E9\nS: --b1\nS: Content-Type: application/octet-stream; name=\"a.bin\"\n"
           "S: Content-Transfer-Encoding: base64\nS: \nS: AAEC\nS: --b1--\nS: .\n"
        << QString::fromUtf8("café\n\nFile \"a.bin\" extracted");
    // Encoded words belong to header fields: a body shows them as written.
    QTest::newRow("encoded word quoted in a body without charset")
        << "S: Content-Type: text/plain\nS: \nS: write =?utf-8?q?caf=C3=A9?= like this\nS: .\n"
        << "write =?utf-8?q?caf=C3=A9?= like this";
    QTest::newRow("encoded word quoted in a US-ASCII body")
        << "S: Content-Type: text/plain; charset=us-ascii\nS: \nS: =?iso-8859-1?q?caf=E9?=\nS: .\n"
        << "=?iso-8859-1?q?caf=E9?=";
    // HTML without a charset keeps every character its references or its bytes name.
    QTest::newRow("HTML in US-ASCII with entities")
        << "S: Content-Type: text/html; charset=us-ascii\nS: \nS: <p>Caf&eacute; &#x4e2d;&#25991; &euro;5 "
           "<img src=\"cid:logo\" alt=\"[logo]\"></p>\nS: .\n"
        << QString::fromUtf8("Café 中文 €5 [logo]");
    QTest::newRow("HTML without a charset, raw UTF-8")
        << "S: Content-Type: text/html\nS: \nR: <p>na\\xc3\\xafve \\xe2\\x80\\x94 \\xe4\\xb8\\xad</p>\\r\\n\nS: .\n"
        << QString::fromUtf8("naïve — 中");
    // A body that declares KOI8-R is shown as KOI8-R (the switch is for bodies that
    // do not say).
    QTest::newRow("KOI8-R declared") << "S: Content-Type: text/plain; charset=KOI8-R\nS: \nR: \\xf0\\xd2\\xc9\\xd7\\xc5\\xd4\\r\\n\nS: .\n"
                                     << QString::fromUtf8("Привет");
}

// View shows the body as a reader would: transfer encoding and charset undone, HTML
// as text; attachments land in the folder.
void TestReading::viewerShowsDecodedText()
{
    QFETCH(QString, retr);
    QFETCH(QString, shown);
    FakePop3Server fake;
    fake.Load(OneMessage("x", "C: RETR 1\nS: +OK\n" + retr + "C: QUIT\nS: +OK\nX\n"));
    Window w(fake.Port());
    QTemporaryDir attachments;
    w.form->Settings.AttachFolder = QFile::encodeName(attachments.path());
    w.form->MainLayout->SetAttachFilePath(w.form->Settings.AttachFolder);
    w.Part("ConnectButton")->trigger();
    QVERIFY(w.Part("ViewMsgButton")->isEnabled());
    w.Part("ViewMsgButton")->trigger();
    QVERIFY(w.dialogs.asked.isEmpty());
    QVERIFY(w.Part<TViewMsgForm>("ViewMsgForm")->isVisible());
    QCOMPARE(w.Part<TViewMsgForm>("ViewMsgForm")->ViewMsgMemo->toPlainText().trimmed(), shown);
    // Save as writes what is shown, every character kept (as UTF-8: no row here is
    // 8-bit text of the code-page switch).
    w.dialogs.saveName = w.dir.filePath("saved.txt");
    w.Part<TViewMsgForm>("ViewMsgForm")->MagSaveButtonClick();
    QCOMPARE(QString::fromUtf8(Contents(w.dialogs.saveName)).replace("\r\n", "\n").trimmed(), shown);
    // The body stays as the parser gives it.
    QVERIFY(!w.form->Controller->Session()->MailMessage().Body.isEmpty());
    QVERIFY(w.form->close());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
}

// A KOI8-R row opens the viewer converted; the switch goes back and forth, twice
// "KOI8-R" converts once; a second View replaces the text; a refused RETR keeps it.
void TestReading::viewerCodePagesAndFailures()
{
    const QByteArray koi("\xf0\xd2\xc9\xd7\xc5\xd4"); // "Привет" in KOI8-R
    FakePop3Server fake;
    fake.Load(OneMessage("\\xf0\\xd2\\xc9\\xd7\\xc5\\xd4",
                         "C: RETR 1\nS: +OK\nS: \nR: \\xf0\\xd2\\xc9\\xd7\\xc5\\xd4\\r\\n\nS: .\n"
                         "C: RETR 1\nS: +OK\nS: \nS: second\nS: .\n"
                         "C: RETR 1\nS: -ERR no such message\nC: QUIT\nS: +OK\nX\n"));
    Window w(fake.Port());
    QTemporaryDir attachments;
    w.form->MainLayout->SetAttachFilePath(QFile::encodeName(attachments.path()));
    w.Part("ConnectButton")->trigger();
    w.Part("CPKOIItem")->trigger(); // the row now shows KOI8-R
    w.Part("ViewMsgButton")->trigger();
    TViewMsgForm* viewer = w.Part<TViewMsgForm>("ViewMsgForm");
    const QString russian = QString::fromUtf8("Привет");
    QCOMPARE(viewer->ViewMsgMemo->toPlainText(), russian);
    QVERIFY(viewer->KOIView && viewer->CPKOIItem->isChecked());
    viewer->CPWinItem->trigger();
    QVERIFY(!viewer->KOIView && viewer->CPWinItem->isChecked());
    QCOMPARE(StoredBytes(viewer->ViewMsgMemo->toPlainText()), koi);
    viewer->CPKOIItem->trigger();
    viewer->CPKOIItem->trigger(); // a second time converts nothing
    QCOMPARE(viewer->ViewMsgMemo->toPlainText(), russian);

    w.Part("CPWinItem")->trigger(); // the row back to Windows
    w.Part("ViewMsgButton")->trigger();
    QCOMPARE(viewer->ViewMsgMemo->toPlainText(), QString("second"));
    QVERIFY(!viewer->KOIView);
    w.Part("ViewMsgButton")->trigger();
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY(w.dialogs.asked.first().startsWith("Error reading message"));
    QVERIFY(w.dialogs.asked.first().contains("-ERR no such message"));
    QCOMPARE(viewer->ViewMsgMemo->toPlainText(), QString("second"));
    QCOMPARE(w.Panel(0), QString("Connected")); // a refused RETR keeps the session
    viewer->close();
    QVERIFY(!viewer->isVisible());
    QVERIFY(w.form->close());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
}

// The viewer's save: each line with CR LF, in the code page shown; a failed save
// leaves the old file whole.
void TestReading::viewerSaves()
{
    FakePop3Server fake;
    fake.Load(OneMessage("x", "C: RETR 1\nS: +OK\nS: \nS: line one\nR: \\xf0\\xd2\\xc9\\r\\n\nS: .\nC: QUIT\nS: +OK\nX\n"));
    Window w(fake.Port());
    QTemporaryDir attachments;
    w.form->MainLayout->SetAttachFilePath(QFile::encodeName(attachments.path()));
    w.Part("ConnectButton")->trigger();
    w.Part("ViewMsgButton")->trigger();
    TViewMsgForm* viewer = w.Part<TViewMsgForm>("ViewMsgForm");
    const QString path = w.dir.filePath("message.txt");
    w.dialogs.saveName = path;
    viewer->MagSaveButton->trigger();
    QCOMPARE(Contents(path), QByteArray("line one\r\n\xf0\xd2\xc9\r\n"));
    viewer->CPKOIItem->trigger();
    viewer->SaveItem->trigger(); // the popup's item, the same save
    QCOMPARE(Contents(path), QByteArray("line one\r\n") + KoiToWin("\xf0\xd2\xc9") + "\r\n");
    const QByteArray before = Contents(path);

    // A file size limit makes the write fail as a full disk would.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &limited);
    viewer->MagSaveButton->trigger();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    QCOMPARE(w.dialogs.asked, QStringList{"Error saving file\n\nFile too large"}); // with the reason
    QCOMPARE(Contents(path), before);
    QCOMPARE(QDir(w.dir.path()).entryList({"message.txt.*"}), QStringList{}); // no temporary left behind

    // The popup: Copy only with a selection, Select all only with text.
    viewer->MsgPopupMenuPopup();
    QVERIFY(!viewer->CopyItem->isEnabled() && viewer->SelAllItem->isEnabled() && viewer->SaveItem->isEnabled());
    viewer->SelAllItem->trigger();
    viewer->MsgPopupMenuPopup();
    QVERIFY(viewer->CopyItem->isEnabled());
    QVERIFY(w.form->close());
}

// HTML that names files: turning it into text opens none of them (bait files watched
// with inotify), and the text is what a reader sees.
void TestReading::viewerLoadsNothing_data()
{
    QTest::addColumn<QByteArray>("html"); // BAIT stands for the bait file's path
    QTest::addColumn<QString>("shown");
    QTest::newRow("style sheet link") << QByteArray("<html><head><link rel=stylesheet href=\"BAIT\"></head>"
                                                    "<body>Hi</body></html>")
                                      << "Hi";
    QTest::newRow("style sheet link, file URL")
        << QByteArray("<link rel=\"stylesheet\" type=\"text/css\" href=\"file://BAIT\"><p>Hi</p>") << "Hi";
    QTest::newRow("@import") << QByteArray("<style>@import url(BAIT); p { color: red }</style><p>Hi</p>") << "Hi";
    QTest::newRow("image") << QByteArray("<p>Logo: <img src=\"BAIT\" alt=\"ACME &amp; Co\"></p>")
                           << "Logo: ACME & Co";
    QTest::newRow("image without alt") << QByteArray("<p>a<img src='BAIT'>b</p>") << "ab";
    QTest::newRow("background, frame, script, object")
        << QByteArray("<body background=\"BAIT\"><iframe src=\"BAIT\"></iframe><frameset><frame src=BAIT>"
                      "</frameset><script src=\"BAIT\">alert(1)</script><object data=\"BAIT\"></object>Text</body>")
        << "Text";
    QTest::newRow("blocks and cells") << QByteArray("<h1>Title</h1><p>one<br>two</p><table><tr><td>a</td><td>b</td>"
                                                    "</tr></table>")
                                      << "Title\none\ntwo\na\tb";
}

void TestReading::viewerLoadsNothing()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString bait = dir.filePath("bait.css");
    TFileWatch watch;
    QVERIFY(watch.Bait(bait, "body { display: none }\n"));
    Dialogs dialogs;
    TViewMsgForm viewer(dialogs);
    html.replace("BAIT", QFile::encodeName(bait));
    viewer.ShowMessage(Body("text/html; charset=utf-8", {html}), false);
    viewer.show();
    QCoreApplication::processEvents();
    QCOMPARE(viewer.ViewMsgMemo->toPlainText(), shown);
    QCOMPARE(watch.Events(), 0);
}

// A body of tens of megabytes: the first 4 MB are shown, with a note; Save as writes
// every line.
void TestReading::viewerShowsHugeBodyInPart()
{
    const QByteArray line(99, 'x');
    QList<QByteArray> lines(300000, line); // 30 MB
    lines.last() = "the end";
    Dialogs dialogs;
    TViewMsgForm viewer(dialogs);
    for (const QByteArray type : {QByteArray("text/plain"), QByteArray("text/plain; charset=utf-8")}) {
        viewer.ShowMessage(Body(type, lines), false);
        const QString text = viewer.ViewMsgMemo->toPlainText();
        QVERIFY2(text.size() < 5 * 1024 * 1024, qPrintable(QString::number(text.size())));
        QVERIFY(text.endsWith("[Only the first 4 MB of this message are shown. Save as writes the whole text.]"));
        QVERIFY(!text.contains("the end"));
        QTemporaryDir dir;
        dialogs.saveName = dir.filePath("all.txt");
        viewer.MagSaveButtonClick();
        const QByteArray saved = Contents(dialogs.saveName);
        QCOMPARE(saved.size(), qsizetype(299999) * 101 + 9);
        QVERIFY(saved.endsWith("the end\r\n"));
    }
}

// Screen readers see the viewer as a window of its own.
void TestReading::viewerIsAWindow()
{
    Dialogs dialogs;
    TViewMsgForm viewer(dialogs);
    viewer.show();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&viewer);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QString("Quarrow message viewer"));
}

// Save as, of the viewer and of a list, as the user who owns the target: a read-only
// file is refused with the reason and stays as it was; a replaced file keeps its
// permissions; a new one gets the umask's.
void TestReading::saveAsKeepsPermissions_data()
{
    QTest::addColumn<bool>("list"); // the list's Save as, else the viewer's
    QTest::addColumn<int>("before"); // the target's mode; -1: no file
    QTest::addColumn<int>("after");  // -1: refused, the file unchanged
    for (bool list : {false, true}) {
        const char* what = list ? "list" : "viewer";
        QTest::addRow("%s: read-only", what) << list << 0444 << -1;
        QTest::addRow("%s: owner read-only", what) << list << 0400 << -1;
        QTest::addRow("%s: owner-only", what) << list << 0600 << 0600;
        QTest::addRow("%s: group-writable", what) << list << 0660 << 0640; // never wider than the umask's
        QTest::addRow("%s: new", what) << list << -1 << 0640;
    }
}

void TestReading::saveAsKeepsPermissions()
{
    QFETCH(bool, list);
    QFETCH(int, before);
    QFETCH(int, after);
    const mode_t oldMask = ::umask(027);
    FakePop3Server fake;
    fake.Load(OneMessage("x", "C: RETR 1\nS: +OK\nS: \nS: line one\nS: .\n"));
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    const QString path = w.dir.filePath("target");
    const QByteArray old = "old contents";
    if (before >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
    }
    w.dialogs.saveName = path;
    if (list) {
        w.Part("OfflineButton")->trigger();
        w.Part("SaveButton")->trigger();
    } else {
        w.Part("ViewMsgButton")->trigger();
        w.Part<TViewMsgForm>("ViewMsgForm")->MagSaveButtonClick();
    }
    ::umask(oldMask);
    if (after < 0) {
        QCOMPARE(w.dialogs.asked.size(), 1);
        QVERIFY2(w.dialogs.asked.first().startsWith("Error saving file\n\n"), qPrintable(w.dialogs.asked.first()));
        QVERIFY2(w.dialogs.asked.first().contains("Permission denied"), qPrintable(w.dialogs.asked.first()));
        QCOMPARE(Contents(path), old);
        QCOMPARE(FileMode(path), before);
    } else {
        QCOMPARE(w.dialogs.asked, QStringList());
        QVERIFY(Contents(path) != old);
        QCOMPARE(FileMode(path), after);
    }
    QCOMPARE(QDir(w.dir.path()).entryList({"*target.*"}, QDir::Files | QDir::Hidden), QStringList{});
}

void TestReading::headerPanePopup()
{
    FakePop3Server fake;
    Window w(fake.Port());
    w.Part<THeaderPane>("HeaderDBMemo")->HeaderPopupMenuPopup();
    QVERIFY(!w.Part<THeaderPane>("HeaderDBMemo")->HPCopyItem->isEnabled() && !w.Part<THeaderPane>("HeaderDBMemo")->HPSelAllItem->isEnabled()); // no text
    w.Part<THeaderPane>("HeaderDBMemo")->setPlainText("Subject: x");
    w.Part<THeaderPane>("HeaderDBMemo")->HeaderPopupMenuPopup();
    QVERIFY(!w.Part<THeaderPane>("HeaderDBMemo")->HPCopyItem->isEnabled() && w.Part<THeaderPane>("HeaderDBMemo")->HPSelAllItem->isEnabled());
    w.Part<THeaderPane>("HeaderDBMemo")->HPSelAllItem->trigger();
    w.Part<THeaderPane>("HeaderDBMemo")->HeaderPopupMenuPopup();
    QVERIFY(w.Part<THeaderPane>("HeaderDBMemo")->HPCopyItem->isEnabled());
    QCOMPARE(w.Part<THeaderPane>("HeaderDBMemo")->textCursor().selectedText(), QString("Subject: x"));
}

// Offline, Save as, then Open in a fresh window: the same rows, code pages and marks,
// "Local", neutral marks; an empty list turns Reply off.
void TestReading::offlineListSavedAndOpened()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"one", "\\xf0\\xd2\\xc9\\xd7\\xc5\\xd4", "three"}) + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    w.SelectRows({1});
    w.Part("CPKOIItem")->trigger();
    w.Part("DeleteButton")->trigger();
    w.Part("OfflineButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QVERIFY(w.Part("SaveButton")->isEnabled());
    const QString list = w.dir.filePath("list.qrl");
    w.dialogs.saveName = list;
    w.Part("SaveButton")->trigger();
    QVERIFY(w.dialogs.asked.isEmpty());
    QVERIFY(QFile::exists(list));

    FakePop3Server none;
    Window later(none.Port());
    later.form->Settings.Highlight = true;
    later.dialogs.openName = list;
    later.Part("OpenButton")->trigger();
    QVERIFY(later.dialogs.asked.isEmpty());
    TMemTable* table = later.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 3);
    QCOMPARE(later.Panel(0), QString("Local"));
    QCOMPARE(later.Panel(1), QString("Total:3"));
    QVERIFY(later.form->Controller->OfflineMode() && later.Part<QLabel>("MailOffImage")->isVisible());
    QCOMPARE(table->DisplayTextAt(1, table->FieldNo("MM_Subj")), QString::fromUtf8(" Привет"));
    QVERIFY(table->BooleanAt(1, table->FieldNo("KOI")));
    QVERIFY(table->BooleanAt(1, table->FieldNo("Deleted"))); // the mark is kept in the rows
    QVERIFY(!later.form->RowDrawnBold(1, false));            // but never shown offline
    // Open, Save as, Connect, Reply, Codepage, Select all, E-mail client.
    QCOMPARE(later.Commands(), QString("1110000010000111"));
    later.SelectRows({1});
    QVERIFY(later.Part("MMCPKOIItem")->isChecked());

    // An empty list: Reply off.
    TMemTable empty;
    messagetable::DefineMemoryData(empty);
    empty.SaveToFile(w.dir.filePath("empty.qrl"));
    later.dialogs.openName = w.dir.filePath("empty.qrl");
    later.Part("OpenButton")->trigger();
    QCOMPARE(table->RecordCount(), 0);
    QCOMPARE(later.Panel(1), QString("Total:0"));
    QVERIFY(!later.Part("ReplyButton")->isEnabled());
}

// A list of many rows is read with the event loop running: the gauge moves while it
// reads, and Esc stops it with the list on screen kept.
void TestReading::bigListOpensResponsively_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("read to the end") << false;
    QTest::newRow("Esc") << true;
}

void TestReading::bigListOpensResponsively()
{
    QFETCH(bool, escape);
    const int count = 50000;
    FakePop3Server none;
    Window w(none.Port());
    TMemTable big;
    messagetable::DefineMemoryData(big);
    for (int n = 1; n <= count; ++n) {
        big.Append();
        big.FieldByName("MM_Number").SetAsInteger(n);
        big.FieldByName("MM_Subj").SetAsString(" Subject " + QByteArray::number(n));
        big.FieldByName("MM_From").SetAsString(" someone@example.org");
        big.Post();
    }
    const QString path = w.dir.filePath("big.qrl");
    big.SaveToFile(path);
    TMemTable small;
    messagetable::DefineMemoryData(small);
    small.Append();
    small.FieldByName("MM_Number").SetAsInteger(1);
    small.Post();
    small.SaveToFile(w.dir.filePath("small.qrl"));
    w.dialogs.openName = w.dir.filePath("small.qrl");
    w.Part("OpenButton")->trigger();
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 1);

    QList<int> gauge; // what the gauge showed while the window's events ran
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!w.Part<QShortcut>("StopKey")->isEnabled())
            return;
        gauge << w.Part<QProgressBar>("MailProgressBar")->value();
        if (escape)
            QTest::keyClick(w.form.get(), Qt::Key_Escape);
    });
    poll.start();
    w.dialogs.openName = path;
    QElapsedTimer clock;
    clock.start();
    w.Part("OpenButton")->trigger();
    qInfo("%d rows opened in %lld ms", count, clock.elapsed());
    poll.stop();
    QVERIFY2(!gauge.isEmpty() && gauge.first() > 0 && gauge.first() < count, qPrintable(QString::number(gauge.size())));
    QVERIFY(w.dialogs.asked.isEmpty());
    QVERIFY(!w.Part<QShortcut>("StopKey")->isEnabled() && !w.Part<QProgressBar>("MailProgressBar")->isTextVisible());
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), escape ? 1 : count);
    QCOMPARE(w.Panel(1), QString("Total:%1").arg(escape ? 1 : count));
}

void TestReading::openRefusesOtherFiles()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    w.Part("OfflineButton")->trigger();
    const QString other = w.dir.filePath("notes.qrl");
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a list at all");
    file.close();
    w.dialogs.openName = other;
    w.Part("OpenButton")->trigger();
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY(w.dialogs.asked.first().startsWith("Error reading file"));
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 3);
    QCOMPARE(w.Panel(0), QString("Offline"));
    // The accounts file is no list either: refused alike.
    w.dialogs.openName = w.dir.filePath("accounts.dat");
    w.Part("OpenButton")->trigger();
    QCOMPARE(w.dialogs.asked.size(), 2);
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), 3);
}

// Reply hands one mailto URL per row to the desktop, in selection order; sender and
// subject arrive as text whatever they hold.
void TestReading::replyUrls()
{
    FakePop3Server fake;
    QString script = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n";
    const QStringList from{"Ann <ann@example.org>", "x@y.z?body=hi&attach=/etc/passwd#frag",
                           "\\xc8\\xe2\\xe0\\xed <ivan@example.ru>"};
    const QStringList subjects{"Hello", "100% sure & more?", "\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2"};
    for (int n = 1; n <= 3; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nR: From: %2\\r\\nSubject: %3\\r\\n\nS: \nS: .\nC: LIST %1\nS: +OK %1 10\n")
                      .arg(n)
                      .arg(from[n - 1], subjects[n - 1]);
    fake.Load(script + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    DesktopDefaults desktop(true);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("mailto", &catcher, "Open");
    w.Part("ConnectButton")->trigger();
    w.SelectRows({2, 0, 1});
    w.Part("ReplyButton")->trigger();
    QDesktopServices::unsetUrlHandler("mailto");
    QCOMPARE(catcher.opened.size(), 3);
    QCOMPARE(catcher.opened[0].toEncoded(),
             QByteArray("mailto:%D0%98%D0%B2%D0%B0%D0%BD%20%3Civan@example.ru%3E"
                        "?subject=Re%3A%20%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"));
    QCOMPARE(catcher.opened[1].toEncoded(), QByteArray("mailto:Ann%20%3Cann@example.org%3E?subject=Re%3A%20Hello"));
    QCOMPARE(catcher.opened[2].toEncoded(),
             QByteArray("mailto:x@y.z%3Fbody%3Dhi%26attach%3D%2Fetc%2Fpasswd%23frag"
                        "?subject=Re%3A%20100%25%20sure%20%26%20more%3F"));
    for (const QUrl& url : catcher.opened) {
        QCOMPARE(url.scheme(), QString("mailto"));
        QVERIFY(!url.query(QUrl::FullyDecoded).contains("attach"));
        QVERIFY(!url.hasFragment());
    }
    QCOMPARE(QUrlQuery(catcher.opened[2]).queryItemValue("subject", QUrl::FullyDecoded),
             QString("Re: 100% sure & more?"));
    QVERIFY(w.dialogs.asked.isEmpty());
    QVERIFY(w.form->close());
}

// Reply on a desktop where no program writes mail says so, and opens nothing.
void TestReading::replyWithoutMailProgram()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    DesktopDefaults desktop(false);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("mailto", &catcher, "Open");
    w.Part("ConnectButton")->trigger();
    w.SelectRows({0, 1});
    w.Part("ReplyButton")->trigger();
    QDesktopServices::unsetUrlHandler("mailto");
    QVERIFY(catcher.opened.isEmpty());
    QCOMPARE(w.dialogs.asked.size(), 1); // once, not per row
    QVERIFY(w.dialogs.asked.first().startsWith("No mail program is set up on this desktop"));
    QVERIFY(w.form->close());
}

void TestReading::mailClient_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("switchClient");
    QTest::addColumn<bool>("confirmClient");
    QTest::addColumn<int>("answer"); // to the question, when asked
    QTest::addColumn<bool>("starts");
    QTest::addColumn<bool>("closes");
    QTest::newRow("none registered") << false << true << false << 0 << false << false;
    QTest::newRow("found, stays open") << true << false << true << 0 << true << false;
    QTest::newRow("found, switches without a question") << true << true << false << 0 << true << true;
    QTest::newRow("found, asked, Yes") << true << true << true << int(IUserDialogs::Answer::Yes) << true << true;
    QTest::newRow("found, asked, No") << true << true << true << int(IUserDialogs::Answer::No) << false << false;
}

// The mail client comes from the freedesktop default-applications database and is
// started from its desktop entry, never through a shell.
void TestReading::mailClient()
{
    QFETCH(bool, registered);
    QFETCH(bool, switchClient);
    QFETCH(bool, confirmClient);
    QFETCH(int, answer);
    QFETCH(bool, starts);
    QFETCH(bool, closes);
    DesktopDefaults desktop(registered);
    const QString started = desktop.started;
    FakePop3Server fake;
    Window w(fake.Port());
    w.form->Settings.SwitchClient = switchClient;
    w.form->Settings.ConfirmClient = confirmClient;
    if (answer)
        w.dialogs.answers = {IUserDialogs::Answer(answer)};
    w.Part("MMEmailClientItem")->trigger();
    if (!registered)
        QCOMPARE(w.dialogs.asked, QStringList{"Unable to find default E-mail client"});
    else if (switchClient && confirmClient)
        QCOMPARE(w.dialogs.asked, QStringList{"Switch to default E-mail client?"});
    else
        QVERIFY(w.dialogs.asked.isEmpty());
    if (starts)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 5000);
    else
        QVERIFY(!QFile::exists(started));
    QCOMPARE(w.form->isVisible(), !closes);
}

QTEST_MAIN(TestReading)
#include "tst_reading.moc"

// window-shots FOLDER: pictures of the main window with "All accounts" connected to
// two local sample servers while a third account ("Old") fails: main-700.png,
// main-1024.png and main-maximised.png (the whole screen); the Preferences' "Messages
// list" page as that window opens it (preferences-columns.png); the window with
// Received, Priority and Why shown too (main-maximised-every-column.png); About
// (about-box.png); what Teach from a mail folder says after a folder of two messages, a
// picture and a note (teach-result.png). Run it on a display of its own (Xvfb), 1280 pixels wide for the
// maximised pictures.
#include "sweeper/aboutform.h"
#include "sweeper/mainform.h"
#include "sweeper/propform.h"
#include "platform/registry.h"
#include "platform/widgets/messageboxes.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/sessiondoubles.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A mailbox of the given messages (sender, subject, date), then the QUIT at the end.
QString Mailbox(const QList<QStringList>& messages)
{
    QString script = QStringLiteral("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK %1 %2\n")
                         .arg(messages.size())
                         .arg(messages.size() * 2400);
    for (int n = 1; n <= messages.size(); ++n) {
        const QStringList& m = messages[n - 1];
        script += QStringLiteral("C: TOP %1 0\nS: +OK\nR: From: %2\\r\\nSubject: %3\\r\\nDate: %4\\r\\n"
                                 "X-Priority: 3\\r\\n\nS: \nS: .\nC: LIST %1\nS: +OK %1 2400\n")
                      .arg(n)
                      .arg(m[0], m[1], m[2]);
    }
    return script + QStringLiteral("C: QUIT\nS: +OK\nX\n");
}

bool Shoot(QWidget& widget, const QString& path)
{
    QTest::qWait(400);
    return widget.grab().save(path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    FakePop3Server home, work;
    home.Load(Mailbox({{"Ann Smith <ann@example.org>", "Minutes of Monday's meeting", "Mon, 7 Dec 2026 09:12:00 +0100"},
                       {"Bob <bob@example.net>", "Re: the quarterly report, with the figures", "Wed, 9 Dec 2026 07:03:52 +0100"},
                       {"newsletter@shop.example", "20% off this week only", "Thu, 10 Dec 2026 18:40:11 +0000"}}));
    work.Load(Mailbox({{"Carol <carol@work.example>", "Build 2.0 is out", "Fri, 11 Dec 2026 10:00:00 +0100"},
                       {"noreply@tickets.example", "Your ticket #4711 was updated", "Fri, 11 Dec 2026 11:30:00 +0100"}}));
    quint16 closed = 0; // nothing listens there: the account "Old" fails
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closed = probe.serverPort();
    }
    QTemporaryDir dir;
    TMemTable accounts;
    DefineAccTable(accounts);
    for (const auto& [name, port] : {std::pair<QByteArray, quint16>{"Home", home.Port()},
                                     {"Work", work.Port()}, {"Old", closed}}) {
        AppendTestAccount(accounts, name, port);
        accounts.FieldByName("ACC_Default").SetAsBoolean(name == "Home");
        accounts.Post();
    }
    accounts.SaveToFile(dir.filePath("accounts.dat"));
    Dialogs dialogs;
    Sounds sounds;
    DialUp dialUp;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    TMainForm::Services services;
    services.dialogs = &dialogs;
    services.sound = &sounds;
    services.dialUp = &dialUp;
    services.registry = &registry;
    services.accountsPath = dir.filePath("accounts.dat");
    services.rulesFolder = dir.path();
    services.bus = QDBusConnection(QString());
    TMainForm form(services);
    form.Settings.KeepSwept = false;
    form.move(0, 0);
    form.resize(700, 450);
    form.show();
    QTest::qWait(300);
    auto* box = form.findChild<QComboBox*>(QStringLiteral("AccViewCombo"));
    box->setCurrentIndex(0);
    emit box->activated(0);
    form.findChild<QAction*>(QStringLiteral("ConnectButton"))->trigger();
    bool ok = true;
    ok &= Shoot(form, folder + "/main-700.png");
    form.resize(1024, 600);
    ok &= Shoot(form, folder + "/main-1024.png");
    // Without a window manager a maximised window keeps its size: it gets the screen's.
    form.setWindowState(Qt::WindowMaximized);
    form.setGeometry(form.screen()->availableGeometry());
    ok &= Shoot(form, folder + "/main-maximised.png");

    TPropForm preferences(form.Settings, dialogs, sounds, &form);
    for (int page = 0; page < preferences.PropPageControl->count(); ++page)
        if (preferences.PropPageControl->tabText(page).remove(QLatin1Char('&')) == QStringLiteral("Messages list"))
            preferences.PropPageControl->setCurrentIndex(page);
    preferences.show();
    ok &= Shoot(preferences, folder + "/preferences-columns.png");
    preferences.hide();
    // Every column shown, as Preferences would show them.
    form.Settings.ShowDate = form.Settings.ShowPriority = form.Settings.ShowWhy = form.Settings.ShowRead = true;
    form.MainLayout->ApplyColumns(form.Settings);
    ok &= Shoot(form, folder + "/main-maximised-every-column.png");
    TAboutForm about(&form);
    about.show();
    ok &= Shoot(about, folder + "/about-box.png");
    about.hide();

    // Teach from a mail folder: its text shown in the message box the window uses.
    const QDir junk(dir.filePath("Junk"));
    junk.mkpath(".");
    const QList<std::pair<QString, QByteArray>> files{
        {"1.eml", "From: deals@offers.example\r\nSubject: Cheap pills\r\n\r\nBuy now\r\n"},
        {"2.eml", "From: win@lottery.example\r\nSubject: You have won\r\n\r\nClaim it\r\n"},
        {"holiday.png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489")},
        {"notes.txt", "Shopping list\nbread\n"}};
    for (const auto& [name, bytes] : files) {
        QFile file(junk.filePath(name));
        ok &= file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    dialogs.asked.clear();
    dialogs.teachPath = junk.path();
    form.findChild<QAction*>(QStringLiteral("MMTeachItem"))->trigger();
    QTimer::singleShot(500, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            ok &= box->grab().save(folder + "/teach-result.png");
            box->close();
        } else {
            ok = false;
        }
    });
    TMessageBoxDialogs(&form).Message(dialogs.asked.value(0), QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning,
                                      IUserDialogs::Buttons::Ok);
    return ok ? 0 : 1;
}

// The checker's icon in a real notification area: run under Xvfb with a tray host
// (tests/checker/run-with-tray.sh starts both).
#include "accounts/publish.h"
#include "checker/checkerform.h"
#include "checker/messagesform.h"
#include "platform/registry.h"
#include "tests/support/mainwindow.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void iconInTheTray();
    void messageWithoutNotificationService();
    void listBoundsKeptAtExit_data();
    void listBoundsKeptAtExit();
};

namespace {

// A checker with its doubles and a registry of its own, on no session bus.
struct Tray {
    QTemporaryDir dir;
    TRegistry registry{TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry")};
    Dialogs dialogs;
    Sounds sounds;
    DialUp dialUp;
    TCheckerForm form{{&dialogs, &sounds, &dialUp, &registry, QDBusConnection(QString()), {}}};
};

} // namespace

void TestTray::iconInTheTray()
{
    Tray tray;
    TCheckerForm& form = tray.form;
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    QVERIFY(form.AMTrayIcon->isVisible());
    // Embedded in the host: the icon has a place on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(form.AMTrayIcon->geometry().width() > 0, 5000);
    QCOMPARE(form.AMTrayIcon->toolTip(), QString("Quarrow Tidewatch: not checked yet"));
    const qint64 enabledFace = form.AMTrayIcon->icon().cacheKey();
    // The menu at the icon, in its order.
    QMenu* menu = form.AMTrayIcon->contextMenu();
    menu->popup(form.AMTrayIcon->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 3000);
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    QCOMPARE(items, (QStringList{"&Properties...", "&Check now", "&Disable", "Show &list", "S&wept mail...", "-",
                                  "&Exit"}));
    // Disable from the menu: the other face and hint.
    menu->actions().at(2)->trigger();
    menu->hide();
    QCOMPARE(form.AMTrayIcon->toolTip(), QString("Quarrow Tidewatch (disabled): not checked yet"));
    QVERIFY(form.AMTrayIcon->icon().cacheKey() != enabledFace);
    QVERIFY(form.AMTrayIcon->geometry().width() > 0); // still in the tray
}

// No notification service on the bus: the notification is the tray icon's own message.
void TestTray::messageWithoutNotificationService()
{
    Tray tray;
    TCheckerForm& form = tray.form;
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(form.AMTrayIcon->geometry().width() > 0, 5000);
    auto balloon = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QBalloonTip") && widget->isVisible())
                return widget;
        }
        return static_cast<QWidget*>(nullptr);
    };
    QVERIFY(!balloon());
    form.Notify("Work: 1 new", "a@b.c: hello");
    QTRY_VERIFY_WITH_TIMEOUT(balloon(), 3000);
}

void TestTray::listBoundsKeptAtExit_data()
{
    QTest::addColumn<bool>("account"); // the sweeper has published an account
    QTest::newRow("no account published yet") << false;
    QTest::newRow("an account published before the first run") << true;
}

// The list window's bounds, changed by the user, are saved at Exit from the tray's
// menu and come back at the next run, whether or not an account is published.
void TestTray::listBoundsKeptAtExit()
{
    QFETCH(bool, account);
    QTemporaryDir dir;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    if (account) {
        TMemTable accounts;
        WriteTestAccount(dir.filePath("accounts.dat"), 110);
        accounts.LoadFromFile(dir.filePath("accounts.dat"));
        PublishDefaultAccount(accounts, registry, QDBusConnection(QString()));
    }
    Dialogs dialogs;
    Sounds sounds;
    DialUp dialUp;
    TCheckerForm::Services services{&dialogs, &sounds, &dialUp, &registry, QDBusConnection(QString()), {}};
    services.seenPath = dir.filePath("Seen.json");
    services.rulesFolder = dir.path();
    {
        TCheckerForm form(services);
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
        form.MessagesForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.MessagesForm));
        form.MessagesForm->resize(640, 300);
        QTRY_COMPARE_WITH_TIMEOUT(form.MessagesForm->size(), QSize(640, 300), 3000);
        QAction* exit = form.AMTrayIcon->contextMenu()->actions().last();
        QCOMPARE(exit->text(), QString("&Exit"));
        exit->trigger();
        QVERIFY(!form.AMTrayIcon->isVisible());
    }
    TCheckerForm again(services);
    again.MessagesForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(again.MessagesForm));
    QCOMPARE(again.MessagesForm->size(), QSize(640, 300));
    QVERIFY(dialogs.asked.isEmpty());
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"

// The checker's icon in a real notification area: run under Xvfb with a tray host
// (tests/checker/run-with-tray.sh starts both).
#include "accounts/publish.h"
#include "checker/checkerform.h"
#include "platform/registry.h"
#include "tests/support/mainwindow.h"

#include <QMenu>
#include <QSystemTrayIcon>

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void iconInTheTray();
};

void TestTray::iconInTheTray()
{
    QTemporaryDir dir;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    Dialogs dialogs;
    Sounds sounds;
    DialUp dialUp;
    TCheckerForm form({&dialogs, &sounds, &dialUp, &registry, QDBusConnection(QString()), {}});
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    QVERIFY(form.AMTrayIcon->isVisible());
    // Embedded in the host: the icon has a place on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(form.AMTrayIcon->geometry().width() > 0, 5000);
    QCOMPARE(form.AMTrayIcon->toolTip(), QString("Quarrow Tidewatch"));
    const qint64 enabledFace = form.AMTrayIcon->icon().cacheKey();
    // The menu at the icon, in its order.
    QMenu* menu = form.AMTrayIcon->contextMenu();
    menu->popup(form.AMTrayIcon->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 3000);
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    QCOMPARE(items, (QStringList{"&Properties...", "&Disable", "Show &list", "-", "&Exit"}));
    // Disable from the menu: the other face and hint.
    menu->actions().at(1)->trigger();
    menu->hide();
    QCOMPARE(form.AMTrayIcon->toolTip(), QString("Quarrow Tidewatch (disabled)"));
    QVERIFY(form.AMTrayIcon->icon().cacheKey() != enabledFace);
    QVERIFY(form.AMTrayIcon->geometry().width() > 0); // still in the tray
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"

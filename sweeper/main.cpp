// Quarrow, the sweeper: one instance per desktop (a second start brings the running
// window forward), a splash while the main window is built, the main window until it
// is closed; always exit code 0.
#include "accounts/accountstore.h"
#include "accounts/publish.h"
#include "data/screentext.h"
#include "platform/dialup.h"
#include "platform/exception.h"
#include "platform/registry.h"
#include "platform/secretstore.h"
#include "platform/singleinstance.h"
#include "platform/sound.h"
#include "resources/pictures.h"
#include "sweeper/appdialogs.h"
#include "sweeper/mainform.h"
#include "sweeper/settings.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace {

bool SplashWanted(TRegistry& registry)
{
    bool splash = true;
    if (registry.OpenKey(QLatin1String(kMainKey), false)) {
        try {
            splash = registry.ReadBool(QStringLiteral("Splash"));
        } catch (const ERegistryException&) {
        }
        registry.CloseKey();
    }
    return splash;
}

// The general error display: a failure that escapes a command.
void ShowUnhandled(const std::exception& error)
{
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Quarrow"),
                          ScreenText(QByteArray(error.what()).trimmed()));
}

} // namespace

int main(int argc, char** argv)
{
    TNamedMutex mutex(QStringLiteral("Quarrow_MUTEX"));
    const bool sweptMail = std::find(argv + 1, argv + argc, std::string_view("--swept-mail")) != argv + argc;
    if (mutex.AlreadyExists()) {
        // The running instance comes forward, or shows its swept-mail window (asked
        // from the checker's menu); the time is for the message to leave.
        QCoreApplication app(argc, argv);
        BroadcastMessage(QLatin1String(sweptMail ? kShowSweptMail : TMainForm::ShowWindowMessage));
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
        app.exec();
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarrow"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick Software"));
    platform::SetUnhandledErrorHandler(&ShowUnhandled);
    try {
        TRegistry registry;
        QLabel* splash = nullptr;
        if (SplashWanted(registry)) {
            splash = new QLabel;
            splash->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
            splash->setPixmap(pictures::Splash());
            splash->setFixedSize(369, 114);
            splash->move(splash->screen()->geometry().center() - QPoint(184, 57));
            splash->show();
            QApplication::processEvents();
        }
        auto sound = MakeSystemSoundPlayer();
        auto dialUp = MakeNetworkManagerDialUp();
        TAppDialogs dialogs;
        TKeyring keyring;
        // An OAuth provider's sign-in page, in the desktop's browser (web addresses only).
        auto openBrowser = [](const QUrl& url) {
            return (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
                   && QDesktopServices::openUrl(url);
        };
        TMainForm form({&dialogs, sound.get(), dialUp.get(), &registry, AccountsFilePath(),
                        QDBusConnection::sessionBus(), &keyring, openBrowser});
        dialogs.SetParent(&form);
        if (!form.MainLayout->Placed())
            form.move(form.screen()->geometry().center() - QPoint(form.width() / 2, form.height() / 2));
        form.show();
        form.StartSplashTimer(splash);
        if (sweptMail)
            form.MMSweptMailItemClick();
        if (splash && !form.Settings.Splash)
            delete splash;
        QApplication::exec();
    } catch (const std::exception& error) {
        ShowUnhandled(error);
    }
    return 0;
}

// Quarrow Tidewatch, the tray checker: one instance per desktop, no window at start,
// the tray icon until Exit; always exit code 0.
#include "checker/checkerform.h"
#include "data/screentext.h"
#include "platform/dialup.h"
#include "platform/exception.h"
#include "platform/registry.h"
#include "platform/secretstore.h"
#include "platform/singleinstance.h"
#include "platform/sound.h"
#include "platform/widgets/messageboxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// Shows the exception's text in a critical box over the active window. It serves both as the
// platform's handler and in main's catch.
void ShowUnhandled(const std::exception& error)
{
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Quarrow Tidewatch"),
                          ScreenText(QByteArray(error.what()).trimmed()));
}

} // namespace

int main(int argc, char** argv)
{
    // A second start finds the named mutex already held and leaves with 0 before any QApplication
    // exists.
    TNamedMutex mutex(QStringLiteral("QRTidewatch_MUTEX"));
    if (mutex.AlreadyExists())
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarrow Tidewatch"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick Software"));
    QApplication::setQuitOnLastWindowClosed(false); // the tray icon stays
    platform::SetUnhandledErrorHandler(&ShowUnhandled);
    try {
        TRegistry registry;
        auto sound = MakeSystemSoundPlayer();
        auto dialUp = MakeNetworkManagerDialUp();
        TMessageBoxDialogs dialogs(nullptr);
        TCheckerForm* formPointer = nullptr;
        TKeyring keyring;
        TCheckerForm::Services services{&dialogs, sound.get(), dialUp.get(), &registry, QDBusConnection::sessionBus(), {}};
        services.secrets = &keyring;
        // formPointer is captured by reference: it is null until the form is built, then the
        // dialog is parented to the form.
        services.askSoundFile = [&formPointer] {
            QFileDialog dialog(formPointer, QString(), QString(), QStringLiteral("Sound files (*.wav)"));
            dialog.setDefaultSuffix(QStringLiteral("wav"));
            dialog.setFileMode(QFileDialog::ExistingFile);
            // An empty string means the dialog was cancelled or no file was picked.
            return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                           : QString();
        };
        TCheckerForm form(services);
        formPointer = &form;
        // With quitOnLastWindowClosed off, the form's OnClosed is what ends the event loop here.
        form.OnClosed = [] { QApplication::quit(); };
        QApplication::exec();
    } catch (const std::exception& error) {
        ShowUnhandled(error);
    }
    // The exit code is 0 here even after an exception was shown.
    return 0;
}

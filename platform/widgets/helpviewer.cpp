#include "platform/widgets/helpviewer.h"

#include "platform/widgets/windowplacement.h"

#include <QApplication>
#include <QPointer>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>

// The pages live in a static library: its resources must be registered by hand.
static void InitHelpResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace help {
namespace {

const char kPage[] = "qrc:/help/quarrow.html";

QTextBrowser* Window()
{
    static QPointer<QTextBrowser> window;
    if (!window) {
        InitHelpResources();
        window = new QTextBrowser;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Quarrow Help"));
        window->setOpenExternalLinks(false);
        window->resize(560, 480);
        auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), window);
        QObject::connect(closeKey, &QShortcut::activated, window, &QWidget::close);
    }
    return window;
}

void Show(const QString& anchor)
{
    QTextBrowser* window = Window();
    QUrl url{QString::fromLatin1(kPage)};
    url.setFragment(anchor);
    window->setSource(url);
    // Over the window that asked for it (a maximised main window, a modal dialog).
    ShowInFront(window, QApplication::activeWindow());
}

} // namespace

void ShowContents()
{
    Show(QStringLiteral("contents"));
}

void ShowTopic(int topic)
{
    Show(QStringLiteral("topic-%1").arg(topic));
}

QString CurrentLocation()
{
    return Window()->source().toString();
}

} // namespace help

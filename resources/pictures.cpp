/*
 * Renders the program's SVG pictures from the Qt resource file into pixmaps and icons at fixed
 * sizes. Each public function picks a file name from an image number or a known name and passes it
 * to Render. It may then change the rendered image: Glossed adds a light from the top for high
 * colour, Gray turns it gray, and TrayImage draws a mail dot on it. An unknown number or name
 * gives a null pixmap.
 */
#include "resources/pictures.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>

#include <array>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this global wrapper, which
// Render calls before every picture it loads.
static void InitPictureResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace pictures {
namespace {

// Entry i names the SVG of command image i. The array is sized by kCommandImages, so its names
// must stay in step with that count and with the numbering in the header.
constexpr std::array<const char*, kCommandImages> kCommandFiles{
    "connect", "disconnect", "delete", "undelete", "sweep_disconnect", "codepage", "view", "help",
    "open", "save_as", "offline", "refresh", "sweep_refresh", "apply_filter", "reply"};

// Draws the whole SVG scaled to fill size on a transparent image. smooth turns antialiasing of
// shapes and text on or off. A file that does not load gives a null image.
QImage Render(const QString& file, QSize size, bool smooth)
{
    InitPictureResources();
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(file));
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    painter.setRenderHint(QPainter::TextAntialiasing, smooth);
    renderer.render(&painter);
    return image;
}

// The gray form of an image: every pixel's brightness, a little lighter, same alpha.
QImage Gray(QImage image)
{
    // Turned into non-premultiplied ARGB so that each pixel's colour can be rewritten freely while
    // its alpha is kept as it is.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The brightness is halved and raised by 110, which keeps every gray light: black (0)
            // becomes 110, and white (255) becomes 127 + 110 = 237.
            const int g = std::min(255, qGray(line[x]) / 2 + 110);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return image;
}

// The high-colour look: smooth edges and a soft light from the top.
QImage Glossed(QImage image)
{
    QPainter painter(&image);
    // SourceAtop paints the gradient only where the picture already has pixels and keeps their
    // alpha, so transparent parts stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QLinearGradient light(0, 0, 0, image.height());
    // White at alpha 110 at the top fades to nothing by 55% of the height, then darkens toward
    // black at alpha 40 at the bottom.
    light.setColorAt(0, QColor(255, 255, 255, 110));
    light.setColorAt(0.55, QColor(255, 255, 255, 0));
    light.setColorAt(1, QColor(0, 0, 0, 40));
    painter.fillRect(image.rect(), light);
    return image;
}

} // namespace

QPixmap CommandImage(int image, bool highColors, bool grayed)
{
    if (image < 0 || image >= kCommandImages)
        return {};
    // highColors also turns smoothing on. The gloss is laid on before graying, so a gray
    // high-colour image keeps its lighter top.
    QImage picture = Render(QLatin1String(kCommandFiles[size_t(image)]), QSize(16, 16), highColors);
    if (highColors)
        picture = Glossed(picture);
    if (grayed)
        picture = Gray(picture);
    return QPixmap::fromImage(picture);
}

QIcon CommandIcon(int image, bool highColors, bool grayedButtons)
{
    QIcon icon;
    const QPixmap colour = CommandImage(image, highColors, false);
    // Normal is gray only with grayedButtons. Active, under the mouse, is always in colour, and
    // Disabled is always gray.
    icon.addPixmap(grayedButtons ? CommandImage(image, highColors, true) : colour, QIcon::Normal);
    icon.addPixmap(colour, QIcon::Active);
    icon.addPixmap(CommandImage(image, highColors, true), QIcon::Disabled);
    return icon;
}

QPixmap Mark(QByteArrayView name)
{
    // The marks render at 14 by 14 without smoothing, unlike the other pictures.
    const char* file = name == QByteArrayView("X_QRGLYPH_DELETE")    ? "mark_delete"
                       : name == QByteArrayView("X_QRGLYPH_NORMAL")  ? "mark_normal"
                       : name == QByteArrayView("X_QRGLYPH_NEUTRAL") ? "mark_neutral"
                                                                     : nullptr;
    return file ? QPixmap::fromImage(Render(QLatin1String(file), QSize(14, 14), false)) : QPixmap();
}

QPixmap StateImage(QByteArrayView name)
{
    const char* file = name == QByteArrayView("MailDiscImage")    ? "state_disconnected"
                       : name == QByteArrayView("MailCheckImage") ? "state_checking"
                       : name == QByteArrayView("MailConImage")   ? "state_connected"
                       : name == QByteArrayView("MailOffImage")   ? "state_offline"
                                                                  : nullptr;
    return file ? QPixmap::fromImage(Render(QLatin1String(file), QSize(16, 16), true)) : QPixmap();
}

QPixmap TrayImage(QByteArrayView name)
{
    // Mail waiting: the enabled picture with a dot at its lower right, red when some
    // of it is new.
    const bool mail = name == QByteArrayView("QRTW_ICON_MAIL");
    const bool newMail = name == QByteArrayView("QRTW_ICON_NEW_MAIL");
    // Both mail faces start from the enabled picture, and the dot is drawn over it afterwards.
    const char* file = name == QByteArrayView("QRTW_ICON_ENABLED") || mail || newMail ? "tray_enabled"
                       : name == QByteArrayView("QRTW_ICON_DISABLED")                 ? "tray_disabled"
                                                                                      : nullptr;
    if (!file)
        return {};
    QImage image = Render(QLatin1String(file), QSize(16, 16), true);
    if (mail || newMail) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(newMail ? QColor(214, 48, 32) : QColor(36, 108, 200));
        // The circle runs from 8.5 to 15.5. Its 1-pixel white outline reaches half a pixel past
        // that on each side, from 8 to 16, so the ring ends exactly at the 16-pixel edge. It is
        // red for new mail and blue otherwise.
        painter.drawEllipse(QRectF(8.5, 8.5, 7, 7));
    }
    return QPixmap::fromImage(image);
}

QPixmap Splash()
{
    return QPixmap::fromImage(Render(QStringLiteral("splash"), QSize(369, 114), true));
}

QIcon ProgramIcon()
{
    QIcon icon;
    // With four sizes in the icon, QIcon picks the one nearest to the size each place asks for.
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(Render(QStringLiteral("quarrow"), QSize(size, size), true)));
    return icon;
}

} // namespace pictures

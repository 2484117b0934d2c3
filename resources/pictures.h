#pragma once

#include <QByteArrayView>
#include <QIcon>
#include <QPixmap>

// The programs' pictures, drawn as SVG and rendered at the sizes the windows use.
namespace pictures {

// The 15 command images of tool bar and menus, by image number: 0 Connect,
// 1 Disconnect, 2 Delete, 3 Undelete, 4 Sweep & Disconnect, 5 Codepage, 6 View,
// 7 Help, 8 Open, 9 Save as, 10 Offline, 11 Refresh, 12 Sweep & Refresh,
// 13 Apply filter, 14 Reply.
constexpr int kCommandImages = 15;

// One image of one of the four sets (16 by 16): standard or high colour, in colour
// or in gray. A null pixmap for a number outside 0..14.
QPixmap CommandImage(int image, bool highColors, bool grayed);
// The icon of a command: with grayedButtons it shows gray and turns coloured under
// the mouse.
QIcon CommandIcon(int image, bool highColors, bool grayedButtons);

// The mark pictures of the list (14 by 14): "X_QRGLYPH_DELETE", "X_QRGLYPH_NORMAL",
// "X_QRGLYPH_NEUTRAL"; null for another name.
QPixmap Mark(QByteArrayView name);
// The connection-state pictures (16 by 16): "MailDiscImage", "MailCheckImage",
// "MailConImage", "MailOffImage"; null for another name.
QPixmap StateImage(QByteArrayView name);

// The checker's tray faces (16 by 16): "QRTW_ICON_ENABLED", "QRTW_ICON_DISABLED",
// "QRTW_ICON_MAIL" (mail waits) and "QRTW_ICON_NEW_MAIL" (some of it new); null for
// another name.
QPixmap TrayImage(QByteArrayView name);

QPixmap Splash(); // 369 by 114
QIcon ProgramIcon();

} // namespace pictures

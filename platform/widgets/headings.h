#pragma once

#include <QString>
#include <QStyle>

class QFormLayout;
class QVBoxLayout;
class QWidget;

// A bold heading with a small picture at its left, added to into, and the form
// that holds the group's controls below it.
QFormLayout* AddHeadedGroup(QVBoxLayout* into, const QString& title, QStyle::StandardPixmap icon, QWidget* owner);

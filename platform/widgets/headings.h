#pragma once

#include <QString>
#include <QStyle>

class QBoxLayout;
class QFormLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

// A bold heading with a small picture at its left, added to into, and the form
// that holds the group's controls below it.
QFormLayout* AddHeadedGroup(QVBoxLayout* into, const QString& title, QStyle::StandardPixmap icon, QWidget* owner);

// The column of buttons at a dialog's right: OK (the default), Cancel and Help, added
// to into; Help opens the help topic.
void AddOkCancelHelp(QBoxLayout* into, QPushButton*& ok, QPushButton*& cancel, QPushButton*& help, int helpTopic);

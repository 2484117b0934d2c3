#pragma once

#include "platform/userdialogs.h"

class QWidget;

// The modal messages of the programs as QMessageBox dialogs.
class TMessageBoxDialogs : public IUserDialogs {
public:
    explicit TMessageBoxDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    Answer Message(const QString& text, const QString& caption, Icon icon, Buttons buttons) override;

private:
    QWidget* m_parent;
};

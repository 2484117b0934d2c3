#pragma once

#include "platform/userdialogs.h"

#include <QPointer>
#include <QWidget>

// The window a modal dialog belongs to, for as long as the dialog is open: the window
// of the program the user works in (fallback when none of its windows is active), so
// that the dialog opens over it; when the dialog closes, that window is made active
// again, and the keyboard focus (with its Alt keys) is back where the user was.
class TDialogOwner {
public:
    explicit TDialogOwner(QWidget* fallback);
    ~TDialogOwner();
    TDialogOwner(const TDialogOwner&) = delete;
    TDialogOwner& operator=(const TDialogOwner&) = delete;
    QWidget* Window() const { return m_window; }

private:
    QPointer<QWidget> m_window;
    bool m_wasActive = false;
};

// The modal messages of the programs as QMessageBox dialogs.
class TMessageBoxDialogs : public IUserDialogs {
public:
    explicit TMessageBoxDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    Answer Message(const QString& text, const QString& caption, Icon icon, Buttons buttons) override;

private:
    QWidget* m_parent;
};

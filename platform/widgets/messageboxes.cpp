#include "platform/widgets/messageboxes.h"

#include <QApplication>
#include <QMessageBox>

TDialogOwner::TDialogOwner(QWidget* fallback)
{
    QWidget* active = QApplication::activeWindow();
    m_wasActive = active != nullptr;
    m_window = active ? active : fallback;
}

TDialogOwner::~TDialogOwner()
{
    // Not every window system gives the focus back to the dialog's owner by itself.
    if (m_wasActive && m_window && m_window->isVisible())
        m_window->activateWindow();
}

IUserDialogs::Answer TMessageBoxDialogs::Message(const QString& text, const QString& caption, Icon icon,
                                                 Buttons buttons)
{
    const TDialogOwner owner(m_parent);
    QMessageBox box(owner.Window());
    box.setWindowTitle(caption);
    // The text often holds a server's reply or a file name: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (icon) {
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Stop: box.setIcon(QMessageBox::Critical); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    }
    switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // A warning's question is answered No by Enter: the safe answer is the default.
        if (icon == Icon::Warning)
            box.setDefaultButton(QMessageBox::No);
        break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: return buttons == Buttons::YesNo ? Answer::No : (buttons == Buttons::OkCancel ? Answer::Cancel : Answer::Ok);
    }
}

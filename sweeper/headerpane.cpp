/*
 * Shows a message's header lines, passed through ScreenText, in a read-only pane that does not
 * wrap lines and has its own popup menu with Select all and Copy. The constructor builds the menu
 * and connects it. A right click opens the menu at the pointer. Just before the menu shows,
 * HeaderPopupMenuPopup enables Copy only when there is a selection and Select all only when the
 * pane holds text.
 */
#include "sweeper/headerpane.h"

#include "data/screentext.h"

#include <QMenu>

THeaderPane::THeaderPane(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("HeaderDBMemo"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // CustomContextMenu turns off the edit's built-in menu; customContextMenuRequested is handled
    // below to open HeaderPopupMenu instead.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAccessibleName(QStringLiteral("Message header"));
    setAccessibleDescription(QStringLiteral("The header lines of the current message"));
    setTabChangesFocus(true);
    HeaderPopupMenu = new QMenu(this);
    HeaderPopupMenu->setObjectName(QStringLiteral("HeaderPopupMenu"));
    HPSelAllItem = HeaderPopupMenu->addAction(QStringLiteral("Select &all"));
    HPSelAllItem->setStatusTip(QStringLiteral("Select all text"));
    HPCopyItem = HeaderPopupMenu->addAction(QStringLiteral("&Copy"));
    HPCopyItem->setStatusTip(QStringLiteral("Copy selection to clipboard"));
    connect(HPSelAllItem, &QAction::triggered, this, [this] { SelAllItemClick(); });
    connect(HPCopyItem, &QAction::triggered, this, [this] { CopyItemClick(); });
    connect(HeaderPopupMenu, &QMenu::aboutToShow, this, [this] { HeaderPopupMenuPopup(); });
    // The requested point is in viewport coordinates, so it is mapped from the viewport to place
    // the menu under the pointer.
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { HeaderPopupMenu->popup(viewport()->mapToGlobal(at)); });
}

void THeaderPane::ShowHeader(const QByteArray& header)
{
    setPlainText(ScreenText(header));
}

void THeaderPane::HeaderPopupMenuPopup()
{
    HPCopyItem->setEnabled(textCursor().hasSelection());
    HPSelAllItem->setEnabled(!document()->isEmpty());
}

void THeaderPane::SelAllItemClick()
{
    // The pane takes the focus first, so the selection it then makes is this pane's active one.
    setFocus();
    selectAll();
}

void THeaderPane::CopyItemClick()
{
    copy();
}

#pragma once

#include <QPlainTextEdit>

class QAction;
class QMenu;

// The header pane beside the list: the header lines of the current message as plain
// text, read-only, with its popup (Select all, Copy).
class THeaderPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit THeaderPane(QWidget* parent = nullptr);

    QMenu* HeaderPopupMenu;
    QAction* HPSelAllItem;
    QAction* HPCopyItem;

    // Shows a header block as it came, made safe for the screen.
    void ShowHeader(const QByteArray& header);
    void HeaderPopupMenuPopup();
    void SelAllItemClick();
    void CopyItemClick();
};

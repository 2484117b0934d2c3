#pragma once

#include <QByteArray>
#include <QString>
#include <QMainWindow>

class IMainDialogs;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QToolBar;
struct TMailMessage;

// The message viewer: one window for the whole run, shown by View and only hidden
// when closed; a main window of its own, so that screen readers see a window. It shows a retrieved message's text, switches it between the Windows
// and the KOI8-R code pages, copies it and saves it as a text file.
class TViewMsgForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TViewMsgForm(IMainDialogs& dialogs, QWidget* parent = nullptr);

    QToolBar* ViewMsgToolBar;
    QAction* MagSaveButton;
    QAction* MsgCPButton;
    QMenu* CPPopupMenu;
    QAction* CPWinItem;
    QAction* CPKOIItem;
    QLabel* ViewMsgHeader; // the message's From and Subject, as text
    QPlainTextEdit* ViewMsgMemo;
    QMenu* MsgPopupMenu;
    QAction* SelAllItem;
    QAction* CopyItem;
    QAction* SaveItem;

    // The text shown is KoiToWin of the message's bytes.
    bool KOIView = false;

    // Shows the sender and subject of a retrieved message and its body: the body's text as a reader shows it (transfer
    // encoding and declared charset undone, HTML as plain text). Text in neither a
    // declared charset nor one of the Cyrillic code pages starts converted from
    // KOI8-R when koi is set, as the row it came from shows.
    void ShowMessage(const TMailMessage& message, bool koi);
    void ApplyImageSets(bool highColors, bool grayedButtons);

    void CPWinItemClick();
    void CPKOIItemClick();
    void MagSaveButtonClick();
    void MsgPopupMenuPopup();
    void SelAllItemClick();
    void CopyItemClick();

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    void ShowBytes();

    IMainDialogs& m_dialogs;
    bool m_decoded = false; // m_text holds text of a declared charset; else m_bytes
    bool m_html = false;    // the body is HTML: m_text holds its text as shown
    QByteArray m_bytes;     // as received, converted by KoiToWin when KOIView
    QString m_text;
};

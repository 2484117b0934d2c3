/*
 * Shows one mail message at a time in a reusable window, with a From and Subject line above a
 * read-only, unwrapped text area. ShowMessage decodes the body. Text of a declared charset goes to
 * m_text and disables the code-page switch. Undecoded bodies keep their bytes in m_bytes, which
 * the Windows and KOI8-R items convert back and forth before ShowBytes redraws. HTML becomes plain
 * text after the code page is applied. Bodies past kShownLimit are shown only in part, with a
 * note, while Save as writes the whole text with CR LF line ends through an atomic file write.
 */
#include "sweeper/viewmsgform.h"

#include "data/codepage.h"
#include "data/encodedwords.h"
#include "data/htmltext.h"
#include "data/mimetext.h"
#include "data/screentext.h"
#include "platform/atomicfile.h"
#include "platform/widgets/helpviewer.h"
#include "resources/pictures.h"
#include "sweeper/maindialogs.h"
#include "transport/mailmessage.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>


namespace {

// A body of this many characters (or bytes) or more is shown up to here: laying out
// more would freeze the window for seconds. Save as writes it whole.
constexpr qsizetype kShownLimit = 4 * 1024 * 1024;

const QString kRestNote =
    QStringLiteral("\n\n[Only the first 4 MB of this message are shown. Save as writes the whole text.]");

// Text up to the limit comes back unchanged; longer text is cut at kShownLimit UTF-16 units and
// gets kRestNote. If the last kept unit is a high surrogate, the cut moves back one so a surrogate
// pair is never split: a pair at units limit-1 and limit is dropped whole.
QString ShownPart(const QString& text)
{
    if (text.size() <= kShownLimit)
        return text;
    qsizetype cut = kShownLimit;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + kRestNote;
}

// The bytes up to the limit, cut before a UTF-8 continuation byte so that text that
// is UTF-8 stays valid.
QByteArrayView ShownBytes(const QByteArray& bytes)
{
    if (bytes.size() <= kShownLimit)
        return bytes;
    qsizetype cut = kShownLimit;
    // Steps back while bytes[cut], the first byte left out, is a continuation byte (10xxxxxx), at
    // most three steps, the longest tail of a UTF-8 sequence. For example, a four-byte character
    // starting at limit-2 has continuations at limit and limit-1, so cut ends at limit-2.
    // bytes[cut] exists because the size is above the limit.
    for (int back = 0; back < 3 && cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return QByteArrayView(bytes).first(cut);
}

QString LinesForScreen(QString text)
{
    // CR LF becomes LF, and one final line break is dropped so the text area shows no empty last
    // line: "a\r\nb\r\n" becomes "a\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

TViewMsgForm::TViewMsgForm(IMainDialogs& dialogs, QWidget* parent) : QMainWindow(parent), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("ViewMsgForm"));
    setWindowTitle(QStringLiteral("Quarrow message viewer"));
    setWindowIcon(pictures::ProgramIcon());
    setWindowFlag(Qt::Window);
    resize(500, 350);

    ViewMsgToolBar = new QToolBar;
    ViewMsgToolBar->setObjectName(QStringLiteral("ViewMsgToolBar"));
    ViewMsgToolBar->setIconSize(QSize(16, 16));
    ViewMsgToolBar->setMovable(false);
    MagSaveButton = ViewMsgToolBar->addAction(QStringLiteral("Save as"));
    MagSaveButton->setObjectName(QStringLiteral("MagSaveButton"));
    MagSaveButton->setToolTip(QStringLiteral("Save as"));
    MsgCPButton = new QAction(QStringLiteral("Codepage"), this);
    MsgCPButton->setObjectName(QStringLiteral("MsgCPButton"));
    MsgCPButton->setToolTip(QStringLiteral("Codepage"));
    CPPopupMenu = new QMenu(this);
    CPPopupMenu->setObjectName(QStringLiteral("CPPopupMenu"));
    CPWinItem = CPPopupMenu->addAction(QStringLiteral("&Windows"));
    CPWinItem->setStatusTip(QStringLiteral("Windows codepage"));
    CPKOIItem = CPPopupMenu->addAction(QStringLiteral("KOI&8-R"));
    CPKOIItem->setStatusTip(QStringLiteral("KOI8-R codepage"));
    auto* group = new QActionGroup(this);
    // ExclusiveOptional lets both items be unchecked, which ShowMessage needs for text of a
    // declared charset. It also lets a click on the checked item uncheck it, which the click
    // handlers set right again.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* item : {CPWinItem, CPKOIItem}) {
        item->setCheckable(true);
        group->addAction(item);
    }
    CPWinItem->setChecked(true);
    MsgCPButton->setMenu(CPPopupMenu);
    ViewMsgToolBar->addAction(MsgCPButton);
    if (auto* button = qobject_cast<QToolButton*>(ViewMsgToolBar->widgetForAction(MsgCPButton)))
        button->setPopupMode(QToolButton::InstantPopup);
    addToolBar(ViewMsgToolBar);

    ViewMsgHeader = new QLabel;
    ViewMsgHeader->setObjectName(QStringLiteral("ViewMsgHeader"));
    ViewMsgHeader->setTextFormat(Qt::PlainText);
    ViewMsgHeader->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewMsgHeader->setContentsMargins(4, 2, 4, 2);
    ViewMsgMemo = new QPlainTextEdit;
    ViewMsgMemo->setObjectName(QStringLiteral("ViewMsgMemo"));
    ViewMsgMemo->setReadOnly(true);
    // With no wrapping, long lines keep their layout and scroll sideways.
    ViewMsgMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    ViewMsgMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ViewMsgMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The custom policy sends right clicks through customContextMenuRequested to MsgPopupMenu
    // below.
    ViewMsgMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* centre = new QWidget;
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ViewMsgHeader);
    column->addWidget(ViewMsgMemo, 1);
    setCentralWidget(centre);
    MsgPopupMenu = new QMenu(this);
    MsgPopupMenu->setObjectName(QStringLiteral("MsgPopupMenu"));
    SelAllItem = MsgPopupMenu->addAction(QStringLiteral("Select &all"));
    SelAllItem->setStatusTip(QStringLiteral("Select all text"));
    CopyItem = MsgPopupMenu->addAction(QStringLiteral("&Copy"));
    CopyItem->setStatusTip(QStringLiteral("Copy selection to clipboard"));
    SaveItem = MsgPopupMenu->addAction(QStringLiteral("&Save as..."));
    SaveItem->setStatusTip(QStringLiteral("Save message"));

    connect(MagSaveButton, &QAction::triggered, this, [this] { MagSaveButtonClick(); });
    connect(SaveItem, &QAction::triggered, this, [this] { MagSaveButtonClick(); });
    connect(CPWinItem, &QAction::triggered, this, [this] { CPWinItemClick(); });
    connect(CPKOIItem, &QAction::triggered, this, [this] { CPKOIItemClick(); });
    connect(SelAllItem, &QAction::triggered, this, [this] { SelAllItemClick(); });
    connect(CopyItem, &QAction::triggered, this, [this] { CopyItemClick(); });
    // The items are enabled just before the menu opens, from the current selection and text.
    connect(MsgPopupMenu, &QMenu::aboutToShow, this, [this] { MsgPopupMenuPopup(); });
    connect(ViewMsgMemo, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { MsgPopupMenu->popup(ViewMsgMemo->viewport()->mapToGlobal(at)); });
    auto* helpKey = new QShortcut(QKeySequence::HelpContents, this);
    connect(helpKey, &QShortcut::activated, this, [] { help::ShowTopic(21); });
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape calls close, which closeEvent turns into hiding.
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    // Sets the starting icons from the default image set.
    ApplyImageSets(false, false);
}

void TViewMsgForm::ApplyImageSets(bool highColors, bool grayedButtons)
{
    MagSaveButton->setIcon(pictures::CommandIcon(9, highColors, grayedButtons));
    MsgCPButton->setIcon(pictures::CommandIcon(5, highColors, grayedButtons));
}

void TViewMsgForm::ShowMessage(const TMailMessage& message, bool koi)
{
    // The header's words decoded, each field on one line of plain text.
    auto field = [](const QByteArray& value) {
        return OneLine(DecodeEncodedWords(RawScreenText(value.trimmed()))).trimmed();
    };
    ViewMsgHeader->setText(QStringLiteral("From: %1\nSubject: %2").arg(field(message.From), field(message.Subject)));
    const TBodyText body =
        DecodeBodyText(message.Body, message.BodyTextLines, message.BodyContentType, message.BodyTransferEncoding);
    if (body.Decoded) {
        // Text of a declared charset is shown as that charset says: the code-page
        // switch has nothing to convert.
        m_decoded = true;
        m_html = body.Html;
        m_text = LinesForScreen(body.Html ? HtmlAsText(body.Text) : body.Text);
        // Drops the previous message's bytes; Save as writes m_text for this message.
        m_bytes.clear();
        KOIView = false;
        // Both items unchecked and the button disabled: no code page applies to this text.
        CPWinItem->setChecked(false);
        CPKOIItem->setChecked(false);
        MsgCPButton->setEnabled(false);
        // m_text stays whole for Save as; only the display is cut.
        ViewMsgMemo->setPlainText(ShownPart(m_text));
        return;
    }
    m_decoded = false;
    m_html = body.Html;
    // ShowBytes refills m_text for HTML only; for plain bytes it stays empty, and Save as writes
    // m_bytes.
    m_text.clear();
    MsgCPButton->setEnabled(true);
    KOIView = koi;
    (koi ? CPKOIItem : CPWinItem)->setChecked(true);
    // m_bytes holds the bytes as shown, so a KOI8-R start stores them already converted.
    m_bytes = koi ? KoiToWin(body.Bytes) : body.Bytes;
    ShowBytes();
}

void TViewMsgForm::ShowBytes()
{
    if (m_html) {
        // HTML becomes text after the code page: its character references may name
        // any character, so the text stays Unicode (and Save as writes it as UTF-8).
        m_text = LinesForScreen(HtmlAsText(RawScreenText(m_bytes)));
        ViewMsgMemo->setPlainText(ShownPart(m_text));
        return;
    }
    // Plain bytes are cut first with ShownBytes, and only the kept part becomes text; the note is
    // added whenever bytes were left out.
    QString text = LinesForScreen(RawScreenText(ShownBytes(m_bytes)));
    if (m_bytes.size() > kShownLimit)
        text += kRestNote;
    ViewMsgMemo->setPlainText(text);
}

void TViewMsgForm::CPWinItemClick()
{
    // There is nothing to convert when the text has a declared charset or Windows is already
    // shown. The check is reset because the click toggled it: unchecked for decoded text, checked
    // again when Windows was already on.
    if (m_decoded || !KOIView) {
        CPWinItem->setChecked(!m_decoded);
        return;
    }
    KOIView = false;
    CPWinItem->setChecked(true);
    // WinToKoi runs opposite to the KoiToWin applied when KOI8-R was chosen.
    m_bytes = WinToKoi(m_bytes);
    ShowBytes();
}

void TViewMsgForm::CPKOIItemClick()
{
    // Mirrors CPWinItemClick for the KOI8-R item.
    if (m_decoded || KOIView) {
        CPKOIItem->setChecked(!m_decoded);
        return;
    }
    KOIView = true;
    CPKOIItem->setChecked(true);
    // KoiToWin is applied to the bytes as Windows showed them.
    m_bytes = KoiToWin(m_bytes);
    ShowBytes();
}

void TViewMsgForm::MagSaveButtonClick()
{
    const QString path = m_dialogs.AskSaveFileName(QStringLiteral("Text documents (*.txt)"), QStringLiteral("txt"));
    // An empty answer from the save dialog saves nothing.
    if (path.isEmpty())
        return;
    // The lines as shown, each followed by CR LF, in the code page shown (text of a
    // declared charset, and the text of HTML, as UTF-8). An existing file is replaced,
    // never left half written.
    QByteArray out;
    QByteArray shown = m_decoded || m_html ? m_text.toUtf8() : m_bytes;
    // Same line handling as LinesForScreen, on bytes: "a\nb\n" gives the lines a and b and the
    // file "a\r\nb\r\n".
    shown.replace("\r\n", "\n");
    if (shown.endsWith('\n'))
        shown.chop(1);
    // Splitting an empty array yields one empty line, so without this check an empty message would
    // be saved as a bare CR LF.
    if (!shown.isEmpty()) {
        for (const QByteArray& line : shown.split('\n'))
            out += line + "\r\n";
    }
    // An empty error string means the write succeeded; otherwise the error follows a fixed heading
    // in a stop message.
    if (const QString error = platform::WriteFileAtomically(path, out, platform::UserFileMode()); !error.isEmpty())
        m_dialogs.Message(QStringLiteral("Error saving file\n\n") + error, QStringLiteral("Quarrow"),
                          IUserDialogs::Icon::Stop, IUserDialogs::Buttons::Ok);
}

void TViewMsgForm::MsgPopupMenuPopup()
{
    CopyItem->setEnabled(ViewMsgMemo->textCursor().hasSelection());
    SelAllItem->setEnabled(!ViewMsgMemo->document()->isEmpty());
    // Save as stays available even for an empty message.
    SaveItem->setEnabled(true);
}

void TViewMsgForm::SelAllItemClick()
{
    ViewMsgMemo->selectAll();
}

void TViewMsgForm::CopyItemClick()
{
    ViewMsgMemo->copy();
}

void TViewMsgForm::closeEvent(QCloseEvent* event)
{
    // The viewer lives for the whole run: closing only hides it.
    hide();
    // Ignoring the event stops Qt from finishing the close, so the window and its state remain for
    // the next View.
    event->ignore();
}

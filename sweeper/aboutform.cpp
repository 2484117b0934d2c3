/*
 * Builds the fixed-size About dialog in code. It shows a sunken banner cut from the splash
 * picture, the program's notice, a web link, three lines about this machine, and a centred OK
 * button. The link is opened by MailMeLabelClick through the desktop, not by the label itself. The
 * dialog's height comes from its layout once every widget is in place.
 */
#include "sweeper/aboutform.h"

#include "platform/systeminfo.h"
#include "resources/pictures.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#ifndef QUARROW_VERSION
// Used only when the build defines no version of its own.
#define QUARROW_VERSION "2.0"
#endif

const char* const TAboutForm::WebAddress = "https://quarrow.tarnwick.example/";

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("About"));
    // Title bar, system menu and close button only, with no minimize or maximize; on Windows the
    // frame is fixed-size as well.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    QFont small = font();
    // Set on the dialog, so every label and the button take the 90% font.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    setFont(small);
    auto* layout = new QVBoxLayout(this);
    // No top or side margins, so the banner panel reaches the dialog's edges; 10 pixels stay below
    // the buttons.
    layout->setContentsMargins(0, 0, 0, 10);
    // The banner: the splash picture's upper part across the top, in a lowered panel.
    auto* panel = new QFrame;
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    AbImage = new QLabel;
    // The 369 by 114 splash is scaled to 361 pixels wide, about 111 high, and only its top 67 rows
    // are kept. The label's fixed size matches that crop.
    AbImage->setPixmap(pictures::Splash().scaledToWidth(361, Qt::SmoothTransformation).copy(0, 0, 361, 67));
    AbImage->setFixedSize(361, 67);
    panelLayout->addWidget(AbImage);
    layout->addWidget(panel);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 6, 12, 0);
    AboutLabel = new QLabel(QStringLiteral("Quarrow Version " QUARROW_VERSION "\n"
                                           "Copyright \u00a9 Tarnwick Software. A mail sweeper for POP3 and IMAP mailboxes."));
    MailMeLabel = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(WebAddress)));
    MailMeLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    MailMeLabel->setCursor(Qt::PointingHandCursor);
    // Opening is left off here so that linkActivated fires and MailMeLabelClick opens the address
    // instead.
    MailMeLabel->setOpenExternalLinks(false);
    connect(MailMeLabel, &QLabel::linkActivated, this, [this] { MailMeLabelClick(); });
    auto* bevel = new QFrame;
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    OSInfoLabel = new QLabel(machine::OperatingSystemLine());
    ProcInfoLabel = new QLabel(machine::ProcessorLine());
    MemInfoLabel = new QLabel(machine::MemoryLine());
    for (QLabel* label : {AboutLabel, OSInfoLabel, ProcInfoLabel})
        label->setWordWrap(true);
    // The machine's lines come from system files: text, never markup.
    for (QLabel* label : {AboutLabel, OSInfoLabel, ProcInfoLabel, MemInfoLabel})
        label->setTextFormat(Qt::PlainText);
    body->addWidget(AboutLabel);
    body->addWidget(MailMeLabel);
    body->addWidget(bevel);
    body->addWidget(OSInfoLabel);
    body->addWidget(ProcInfoLabel);
    body->addWidget(MemInfoLabel);
    layout->addLayout(body);
    AboutOKButton = new QPushButton(QStringLiteral("OK"));
    AboutOKButton->setDefault(true);
    connect(AboutOKButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(AboutOKButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setFixedWidth(365);
    // The width is fixed first, and then the height is fixed at what the finished layout asks for.
    setFixedHeight(sizeHint().height());
}

void TAboutForm::MailMeLabelClick()
{
    QDesktopServices::openUrl(QUrl(QLatin1String(WebAddress))); // the outcome is not examined
}

/*
 * Builds the recurring parts of the dialogs: a bold heading led by a small icon with a form layout
 * under it, and a right-hand column of OK, Cancel and Help whose Help opens a help topic. The
 * caller fills the returned form and connects OK and Cancel through the pointers it gets back.
 */
#include "platform/widgets/headings.h"

#include "platform/widgets/helpviewer.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QFormLayout* AddHeadedGroup(QVBoxLayout* into, const QString& title, QStyle::StandardPixmap icon, QWidget* owner)
{
    auto* head = new QHBoxLayout;
    auto* picture = new QLabel;
    // owner only supplies the style the icon is drawn in; the new layouts become into's once they
    // are added to it.
    picture->setPixmap(owner->style()->standardIcon(icon).pixmap(16, 16));
    auto* label = new QLabel(title);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    head->addWidget(picture);
    head->addWidget(label, 1);
    into->addLayout(head);
    auto* form = new QFormLayout;
    into->addLayout(form);
    return form;
}

void AddOkCancelHelp(QBoxLayout* into, QPushButton*& ok, QPushButton*& cancel, QPushButton*& help, int helpTopic)
{
    auto* buttons = new QVBoxLayout;
    ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"));
    help = new QPushButton(QStringLiteral("Help"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    buttons->addStretch(1);
    into->addLayout(buttons);
    QObject::connect(help, &QPushButton::clicked, help, [helpTopic] { help::ShowTopic(helpTopic); });
}

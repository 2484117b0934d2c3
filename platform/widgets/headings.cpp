#include "platform/widgets/headings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QFormLayout* AddHeadedGroup(QVBoxLayout* into, const QString& title, QStyle::StandardPixmap icon, QWidget* owner)
{
    auto* head = new QHBoxLayout;
    auto* picture = new QLabel;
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

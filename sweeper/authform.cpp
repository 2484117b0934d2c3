/*
 * Builds the fixed-size dialog shown after a refused log-in: a warning icon with a prompt, a group
 * holding the host and the user and password fields, and OK/Cancel buttons. The fields are public
 * members: the caller fills them before exec and reads them afterwards.
 */
#include "sweeper/authform.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

TAuthForm::TAuthForm(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Quarrow"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* identImage = new QLabel;
    identImage->setObjectName(QStringLiteral("IdentImage"));
    identImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    top->addWidget(identImage);
    top->addWidget(new QLabel(QStringLiteral("Authorization failed.\nEnter correct user name and password. ")), 1);
    layout->addLayout(top);
    auto* group = new QGroupBox;
    auto* form = new QFormLayout(group);
    HostLabel = new QLabel;
    // Plain text, so a host name is shown literally and never interpreted as rich text.
    HostLabel->setTextFormat(Qt::PlainText);
    UserEdit = new QLineEdit;
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    PassEdit = new QLineEdit;
    PassEdit->setObjectName(QStringLiteral("PassEdit"));
    // The typed password is masked.
    PassEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Host"), HostLabel);
    form->addRow(QStringLiteral("&User"), UserEdit);
    form->addRow(QStringLiteral("&Password"), PassEdit);
    layout->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK ends exec with Accepted and Cancel with Rejected, which is the result the caller tests.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Typing starts in the user field.
    UserEdit->setFocus();
    setFixedSize(340, 193);
}

#include "accounts/accpropform.h"

#include "platform/userdialogs.h"
#include "platform/widgets/headings.h"
#include "platform/widgets/helpviewer.h"
#include "transport/security.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Text that would end a POP3 command line early.
bool BreaksALine(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

} // namespace

TAccPropForm::TAccPropForm(TAccountMode mode, IUserDialogs& dialogs, QWidget* owner)
    : QDialog(owner), AccountMode(mode), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Account properties"));
    auto* layout = new QVBoxLayout(this);
    QFormLayout* account = AddHeadedGroup(layout, QStringLiteral("Account"), QStyle::SP_FileDialogDetailedView, this);
    NameEdit = new QLineEdit;
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    DefCheckBox = new QCheckBox(QStringLiteral("&Default"));
    DefCheckBox->setObjectName(QStringLiteral("DefCheckBox"));
    account->addRow(QStringLiteral("&Name"), NameEdit);
    account->addRow(QString(), DefCheckBox);
    QFormLayout* authorization = AddHeadedGroup(layout, QStringLiteral("Authorization"), QStyle::SP_DialogApplyButton, this);
    UserEdit = new QLineEdit;
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    PassEdit = new QLineEdit;
    PassEdit->setObjectName(QStringLiteral("PassEdit"));
    PassEdit->setEchoMode(QLineEdit::Password);
    PassEdit->setMaxLength(50);
    authorization->addRow(QStringLiteral("&User"), UserEdit);
    authorization->addRow(QStringLiteral("&Password"), PassEdit);
    QFormLayout* server = AddHeadedGroup(layout, QStringLiteral("Mail server"), QStyle::SP_DriveNetIcon, this);
    HostEdit = new QLineEdit;
    HostEdit->setObjectName(QStringLiteral("HostEdit"));
    SecurityCombo = new QComboBox;
    SecurityCombo->setObjectName(QStringLiteral("SecurityCombo"));
    SecurityCombo->addItems({QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    SecurityCombo->setItemData(0, QStringLiteral("Clear text: the password crosses the network unencrypted"),
                               Qt::ToolTipRole);
    SecurityCombo->setItemData(1, QStringLiteral("Encryption started with STLS on the ordinary port (110)"),
                               Qt::ToolTipRole);
    SecurityCombo->setItemData(2, QStringLiteral("Encrypted from the start (POP3S, port 995)"), Qt::ToolTipRole);
    PortEdit = new QSpinBox;
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setRange(1, 65535); // every TCP port
    TOEdit = new QSpinBox;
    TOEdit->setObjectName(QStringLiteral("TOEdit"));
    TOEdit->setRange(0, 10);
    TOEdit->setSuffix(QStringLiteral(" min."));
    server->addRow(QStringLiteral("&Host"), HostEdit);
    server->addRow(QStringLiteral("&Security"), SecurityCombo);
    server->addRow(QStringLiteral("P&ort"), PortEdit);
    server->addRow(QStringLiteral("&TimeOut"), TOEdit);
    // The fields line up across the three groups: every label as wide as the widest.
    int widest = 0;
    for (QFormLayout* form : {account, authorization, server}) {
        for (int row = 0; row < form->rowCount(); ++row) {
            if (QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole); label && label->widget())
                widest = std::max(widest, label->widget()->sizeHint().width());
        }
    }
    for (QFormLayout* form : {account, authorization, server}) {
        for (int row = 0; row < form->rowCount(); ++row) {
            if (QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole); label && label->widget())
                label->widget()->setMinimumWidth(widest);
        }
    }
    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton(QStringLiteral("OK"));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    Help = new QPushButton(QStringLiteral("Help"));
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(Help);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, &TAccPropForm::OKButtonClick);
    connect(SecurityCombo, &QComboBox::currentIndexChanged, this, &TAccPropForm::SecurityComboChange);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(Help, &QPushButton::clicked, this, [] { help::ShowTopic(41); });
    setTabOrder(NameEdit, DefCheckBox);
    setTabOrder(DefCheckBox, UserEdit);
    setTabOrder(UserEdit, PassEdit);
    setTabOrder(PassEdit, HostEdit);
    setTabOrder(HostEdit, SecurityCombo);
    setTabOrder(SecurityCombo, PortEdit);
    setTabOrder(PortEdit, TOEdit);
    setTabOrder(TOEdit, OKButton);
    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, Help);
    setFixedSize(sizeHint());
}

void TAccPropForm::SecurityComboChange(int index)
{
    const int previous = std::exchange(m_security, index);
    if (PortEdit->value() == DefaultPortFor(SecurityFromNumber(previous)))
        PortEdit->setValue(DefaultPortFor(SecurityFromNumber(index)));
}

void TAccPropForm::OKButtonClick()
{
    if (NameEdit->text().isEmpty() || UserEdit->text().isEmpty() || PassEdit->text().isEmpty()
        || HostEdit->text().isEmpty()) {
        m_dialogs.Message(QStringLiteral("All account properties should be defined"), QStringLiteral("Quarrow"),
                          IUserDialogs::Icon::Information, IUserDialogs::Buttons::Ok);
        return;
    }
    // These go on the wire as command arguments: a line break would start a second command.
    if (BreaksALine(UserEdit->text()) || BreaksALine(PassEdit->text()) || BreaksALine(HostEdit->text())) {
        m_dialogs.Message(QStringLiteral("The user name, the password and the host cannot hold line breaks"),
                          QStringLiteral("Quarrow"), IUserDialogs::Icon::Information, IUserDialogs::Buttons::Ok);
        return;
    }
    accept();
}

/*
 * Builds and runs the dialog that edits one mail account. The constructor lays the account,
 * authorization and server groups in one column with the OAuth group beside them, then wires each
 * combo box to a handler that keeps the fields that depend on it in step. The protocol and
 * security handlers share m_protocol and m_security, the last indexes seen, so that a port still
 * at the old choice's default can follow the new choice. ShowProtocolChoices shows the IMAP-only
 * rows, the folder button and the log-in wording that fit the protocol. OKButtonClick checks the
 * fields and accepts only when they pass; the owner reads the widgets afterwards.
 */
#include "accounts/accpropform.h"

#include "platform/userdialogs.h"
#include "platform/widgets/headings.h"
#include "platform/widgets/helpviewer.h"
#include "accounts/oauth.h"
#include "transport/login.h"
#include "transport/mailbox.h"
#include "transport/security.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Text that would end a POP3 command line early.
bool BreaksALine(const QString& text)
{
    // Any CR, LF or NUL counts, wherever it stands; an empty string holds none and passes.
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

} // namespace

// The mode is only stored in AccountMode; nothing here depends on it.
TAccPropForm::TAccPropForm(TAccountMode mode, IUserDialogs& dialogs, QWidget* owner)
    : QDialog(owner), AccountMode(mode), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Account properties"));
    // The OAuth settings stand beside the other groups, so that the dialog stays low
    // enough for a small screen when they show.
    auto* layout = new QVBoxLayout(this);
    // columns holds the stacked groups on the left, and later the OAuth group on the right.
    auto* columns = new QHBoxLayout;
    auto* groups = new QVBoxLayout;
    columns->addLayout(groups);
    layout->addLayout(columns);
    // Each group's rows go into the form layout it returns; the three forms are kept so that their
    // label widths can be matched below.
    QFormLayout* account = AddHeadedGroup(groups, QStringLiteral("Account"), QStyle::SP_FileDialogDetailedView, this);
    NameEdit = new QLineEdit;
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    DefCheckBox = new QCheckBox(QStringLiteral("&Default"));
    DefCheckBox->setObjectName(QStringLiteral("DefCheckBox"));
    account->addRow(QStringLiteral("&Name"), NameEdit);
    account->addRow(QString(), DefCheckBox);
    AllCheckBox = new QCheckBox(QStringLiteral("&Include in All accounts"));
    AllCheckBox->setObjectName(QStringLiteral("AllCheckBox"));
    AllCheckBox->setToolTip(QStringLiteral("Swept with the others by qrsweep --all"));
    // Starts checked, so an account whose owner never sets the box is included.
    AllCheckBox->setChecked(true);
    account->addRow(QString(), AllCheckBox);
    WatchCheckBox = new QCheckBox(QStringLiteral("W&atch in Tidewatch"));
    WatchCheckBox->setObjectName(QStringLiteral("WatchCheckBox"));
    WatchCheckBox->setToolTip(QStringLiteral("Tidewatch checks the account at its interval and says what is new"));
    account->addRow(QString(), WatchCheckBox);
    QFormLayout* authorization = AddHeadedGroup(groups, QStringLiteral("Authorization"), QStyle::SP_DialogApplyButton, this);
    UserEdit = new QLineEdit;
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    PassEdit = new QLineEdit;
    PassEdit->setObjectName(QStringLiteral("PassEdit"));
    PassEdit->setEchoMode(QLineEdit::Password);
    // Typed or pasted text past 50 characters is cut off by the edit itself.
    PassEdit->setMaxLength(50);
    LoginCombo = new QComboBox;
    LoginCombo->setObjectName(QStringLiteral("LoginCombo"));
    // The order is load-bearing: the index is read as a TLoginMethod number, and
    // ShowProtocolChoices addresses the APOP and password items by those numbers.
    LoginCombo->addItems({QStringLiteral("Automatic"), QStringLiteral("Password (USER/PASS)"), QStringLiteral("APOP"),
                          QStringLiteral("SCRAM-SHA-256"), QStringLiteral("PLAIN"), QStringLiteral("OAuth 2.0")});
    // This tooltip is rewritten by ShowProtocolChoices whenever the protocol changes.
    LoginCombo->setItemData(0, QStringLiteral("The strongest the server offers: SCRAM, then APOP, then the password"),
                            Qt::ToolTipRole);
    SecretNote = new QLabel;
    SecretNote->setObjectName(QStringLiteral("SecretNote"));
    SecretNote->setTextFormat(Qt::PlainText);
    SecretNote->setWordWrap(true);
    authorization->addRow(QStringLiteral("&User"), UserEdit);
    authorization->addRow(QStringLiteral("Pass&word"), PassEdit);
    authorization->addRow(QString(), SecretNote);
    authorization->addRow(QStringLiteral("Lo&g-in"), LoginCombo);
    QFormLayout* server = AddHeadedGroup(groups, QStringLiteral("Mail server"), QStyle::SP_DriveNetIcon, this);
    // Kept so that ShowProtocolChoices can hide and show the IMAP rows.
    m_server = server;
    ProtocolCombo = new QComboBox;
    ProtocolCombo->setObjectName(QStringLiteral("ProtocolCombo"));
    // Index 0, the initial one, matches the 0 that m_protocol starts with.
    ProtocolCombo->addItems({QStringLiteral("POP3"), QStringLiteral("IMAP")});
    HostEdit = new QLineEdit;
    HostEdit->setObjectName(QStringLiteral("HostEdit"));
    SecurityCombo = new QComboBox;
    SecurityCombo->setObjectName(QStringLiteral("SecurityCombo"));
    // Index 0 matches the 0 that m_security starts with, so the first handler call sees no change
    // of choice.
    SecurityCombo->addItems({QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    SecurityCombo->setItemData(0, QStringLiteral("Clear text: the password crosses the network unencrypted"),
                               Qt::ToolTipRole);
    // Items 1 and 2 carry POP3 wording here; ShowProtocolChoices swaps in the IMAP wording and
    // back.
    SecurityCombo->setItemData(1, QStringLiteral("Encryption started with STLS on the ordinary port (110)"),
                               Qt::ToolTipRole);
    SecurityCombo->setItemData(2, QStringLiteral("Encrypted from the start (POP3S, port 995)"), Qt::ToolTipRole);
    PortEdit = new QSpinBox;
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setRange(1, 65535); // every TCP port
    TOEdit = new QSpinBox;
    TOEdit->setObjectName(QStringLiteral("TOEdit"));
    // Zero is allowed; the suffix only changes how the value is shown.
    TOEdit->setRange(0, 10);
    TOEdit->setSuffix(QStringLiteral(" min."));
    FolderCombo = new QComboBox;
    FolderCombo->setObjectName(QStringLiteral("FolderCombo"));
    FolderCombo->setEditable(true);
    // Typing a name adds no item to the list, so the list holds only what the server gave; Folder
    // reads the typed text.
    FolderCombo->setInsertPolicy(QComboBox::NoInsert);
    FolderCombo->lineEdit()->setPlaceholderText(QStringLiteral("INBOX"));
    // The cap counts characters; OKButtonClick also limits the UTF-8 bytes, which non-ASCII names
    // can push past 255.
    FolderCombo->lineEdit()->setMaxLength(255);
    FolderCombo->setToolTip(QStringLiteral("The folder whose mail is listed and swept; empty: INBOX"));
    ListFoldersButton = new QPushButton(QStringLiteral("Li&st folders..."));
    ListFoldersButton->setObjectName(QStringLiteral("ListFoldersButton"));
    ListFoldersButton->setToolTip(QStringLiteral("Asks the server for its folders"));
    // ShowProtocolChoices shows it only for IMAP once SetFolderLister has given a lister.
    ListFoldersButton->hide(); // until the owner can list them
    auto* folderRow = new QHBoxLayout;
    // Kept because setRowVisible finds a row whose field is a layout only through that layout.
    m_folderRow = folderRow;
    folderRow->addWidget(FolderCombo, 1);
    folderRow->addWidget(ListFoldersButton);
    SweepCombo = new QComboBox;
    SweepCombo->setObjectName(QStringLiteral("SweepCombo"));
    SweepCombo->addItems(
        {QStringLiteral("Delete"), QStringLiteral("Move to the Junk folder"), QStringLiteral("Move to Trash")});
    SweepCombo->setItemData(0, QStringLiteral("The marked messages are deleted on the server"), Qt::ToolTipRole);
    SweepCombo->setItemData(1, QStringLiteral("The marked messages move to the server's Junk folder"),
                            Qt::ToolTipRole);
    SweepCombo->setItemData(2, QStringLiteral("The marked messages move to the server's Trash"), Qt::ToolTipRole);
    server->addRow(QStringLiteral("P&rotocol"), ProtocolCombo);
    server->addRow(QStringLiteral("&Host"), HostEdit);
    server->addRow(QStringLiteral("Securit&y"), SecurityCombo);
    server->addRow(QStringLiteral("P&ort"), PortEdit);
    server->addRow(QStringLiteral("&TimeOut"), TOEdit);
    server->addRow(QStringLiteral("&Folder"), folderRow);
    server->addRow(QStringLiteral("Sweep &by"), SweepCombo);
    // The row's label names the box, not the row's layout.
    if (auto* label = qobject_cast<QLabel*>(server->labelForField(folderRow)))
        label->setBuddy(FolderCombo);
    SecurityNote = new QLabel(QStringLiteral(
        "None: nothing is encrypted. Unless the log-in is APOP or SCRAM, the password crosses the network "
        "readable by anyone on the way. Choose it only for a server on a network you trust."));
    SecurityNote->setObjectName(QStringLiteral("SecurityNote"));
    SecurityNote->setTextFormat(Qt::PlainText);
    SecurityNote->setWordWrap(true);
    server->addRow(QString(), SecurityNote);

    // The OAuth form is left out of the label-width matching below, so its labels keep their own
    // widths.
    OAuthGroup = new QGroupBox(QStringLiteral("OAuth 2.0"));
    OAuthGroup->setObjectName(QStringLiteral("OAuthGroup"));
    auto* oauth = new QFormLayout(OAuthGroup);
    ProviderCombo = new QComboBox;
    ProviderCombo->setObjectName(QStringLiteral("ProviderCombo"));
    // The item data is the provider key that ProviderComboChange and OKButtonClick compare; the
    // visible text may change without touching them.
    ProviderCombo->addItem(QStringLiteral("Google"), QStringLiteral("google"));
    ProviderCombo->addItem(QStringLiteral("Microsoft"), QStringLiteral("microsoft"));
    ProviderCombo->addItem(QStringLiteral("Other provider"), QStringLiteral("other"));
    ProviderCombo->addItem(QStringLiteral("Token from a command"), QStringLiteral("command"));
    auto line = [](const char* name) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        return edit;
    };
    ClientIdEdit = line("ClientIdEdit");
    ClientSecretEdit = line("ClientSecretEdit");
    AuthUrlEdit = line("AuthUrlEdit");
    TokenUrlEdit = line("TokenUrlEdit");
    ScopeEdit = line("ScopeEdit");
    CommandEdit = line("CommandEdit");
    CommandEdit->setPlaceholderText(QStringLiteral("program and arguments; its output is the access token"));
    oauth->addRow(QStringLiteral("Pro&vider"), ProviderCombo);
    oauth->addRow(QStringLiteral("&Client ID"), ClientIdEdit);
    oauth->addRow(QStringLiteral("Client s&ecret"), ClientSecretEdit);
    oauth->addRow(QStringLiteral("Authori&zation URL"), AuthUrlEdit);
    oauth->addRow(QStringLiteral("To&ken URL"), TokenUrlEdit);
    oauth->addRow(QStringLiteral("Sco&pe"), ScopeEdit);
    oauth->addRow(QStringLiteral("Co&mmand"), CommandEdit);
    // Top alignment keeps the group at its own height instead of stretching beside the taller
    // column.
    columns->addWidget(OAuthGroup, 0, Qt::AlignTop);
    // The fields line up across the three groups: every label as wide as the widest.
    int widest = 0;
    // Two passes: the first finds the widest label, the second gives every label that width as its
    // minimum. Labels of 40, 60 and 75 pixels all become at least 75 wide. Rows without a label
    // widget are skipped.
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
    // Enter anywhere in the dialog presses OK, which still goes through the checks.
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    Help = new QPushButton(QStringLiteral("He&lp"));
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(Help);
    layout->addLayout(buttons);
    // OK goes through OKButtonClick, which calls accept only after the checks pass; Cancel rejects
    // at once.
    connect(OKButton, &QPushButton::clicked, this, &TAccPropForm::OKButtonClick);
    connect(SecurityCombo, &QComboBox::currentIndexChanged, this, &TAccPropForm::SecurityComboChange);
    connect(ProtocolCombo, &QComboBox::currentIndexChanged, this, &TAccPropForm::ProtocolComboChange);
    connect(ListFoldersButton, &QPushButton::clicked, this, &TAccPropForm::ListFoldersButtonClick);
    connect(LoginCombo, &QComboBox::currentIndexChanged, this, &TAccPropForm::LoginComboChange);
    connect(ProviderCombo, &QComboBox::currentIndexChanged, this, &TAccPropForm::ProviderComboChange);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The help topic is chosen by its number.
    connect(Help, &QPushButton::clicked, this, [] { help::ShowTopic(41); });
    // The chain runs down the three groups, then the OAuth fields beside them, then the buttons; a
    // new field needs its own link here to get a place in it.
    setTabOrder(NameEdit, DefCheckBox);
    setTabOrder(DefCheckBox, AllCheckBox);
    setTabOrder(AllCheckBox, WatchCheckBox);
    setTabOrder(WatchCheckBox, UserEdit);
    setTabOrder(UserEdit, PassEdit);
    setTabOrder(PassEdit, LoginCombo);
    setTabOrder(LoginCombo, ProtocolCombo);
    setTabOrder(ProtocolCombo, HostEdit);
    setTabOrder(HostEdit, SecurityCombo);
    setTabOrder(SecurityCombo, PortEdit);
    setTabOrder(PortEdit, TOEdit);
    setTabOrder(TOEdit, FolderCombo);
    setTabOrder(FolderCombo, ListFoldersButton);
    setTabOrder(ListFoldersButton, SweepCombo);
    setTabOrder(SweepCombo, ProviderCombo);
    setTabOrder(ProviderCombo, ClientIdEdit);
    setTabOrder(ClientIdEdit, ClientSecretEdit);
    setTabOrder(ClientSecretEdit, AuthUrlEdit);
    setTabOrder(AuthUrlEdit, TokenUrlEdit);
    setTabOrder(TokenUrlEdit, ScopeEdit);
    setTabOrder(ScopeEdit, CommandEdit);
    setTabOrder(CommandEdit, OKButton);
    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, Help);
    // The size follows the groups shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // currentIndexChanged does not fire for the initial items, so each handler runs once here to
    // bring the notes, rows, port and OAuth fields into line. An owner that sets the port before
    // the combos may later see it move, if it equals the default of the choice being left.
    SecurityComboChange(SecurityCombo->currentIndex());
    ProtocolComboChange(ProtocolCombo->currentIndex());
    LoginComboChange(LoginCombo->currentIndex());
    ProviderComboChange(ProviderCombo->currentIndex());
}

void TAccPropForm::SetPasswordStored(bool stored)
{
    // OKButtonClick reads the flag, so an empty password field then passes as keeping the stored
    // one.
    m_passwordStored = stored;
    PassEdit->setPlaceholderText(stored ? QStringLiteral("(stored; type to replace it)") : QString());
}

void TAccPropForm::LoginComboChange(int index)
{
    // The index is read as a TLoginMethod number. For an access-token log-in the password field is
    // only disabled; its text stays and OKButtonClick still checks it for line breaks.
    const bool oauth = UsesAccessToken(LoginMethodFromNumber(index));
    OAuthGroup->setVisible(oauth);
    PassEdit->setEnabled(!oauth);
}

void TAccPropForm::ProviderComboChange(int index)
{
    // A preset is built only from the provider key; ApplyPreset fills in the endpoints and scope,
    // and only the two fixed providers use them.
    TOAuthSettings preset;
    preset.provider = ProviderCombo->itemData(index).toString();
    const bool fixed = preset.provider == QLatin1String("google") || preset.provider == QLatin1String("microsoft");
    const bool command = preset.UsesCommand();
    // For "other" the fields keep what they held, so switching from a fixed provider leaves its
    // endpoints in place, now editable.
    if (fixed) {
        preset.ApplyPreset();
        AuthUrlEdit->setText(preset.authorizationUrl);
        TokenUrlEdit->setText(preset.tokenUrl);
        ScopeEdit->setText(preset.scope);
    }
    for (QLineEdit* edit : {AuthUrlEdit, TokenUrlEdit, ScopeEdit})
        edit->setReadOnly(fixed);
    // With the token command chosen, the client and endpoint fields are disabled but keep their
    // text, and only the command field takes input.
    for (QLineEdit* edit : {ClientIdEdit, ClientSecretEdit, AuthUrlEdit, TokenUrlEdit, ScopeEdit})
        edit->setEnabled(!command);
    CommandEdit->setEnabled(command);
}

void TAccPropForm::SecurityComboChange(int index)
{
    SecurityNote->setVisible(SecurityFromNumber(index) == TSecurity::None);
    // std::exchange stores the new index and returns the old one, whose default port is compared
    // with the current port. A port at the old default takes the new default; a port of the user's
    // own, such as 2110, stays.
    const int previous = std::exchange(m_security, index);
    // The protocol comes from m_protocol, the last index the protocol handler saw, not from the
    // combo.
    const TMailProtocol protocol = MailProtocolFromNumber(m_protocol);
    if (PortEdit->value() == DefaultPortFor(protocol, SecurityFromNumber(previous)))
        PortEdit->setValue(DefaultPortFor(protocol, SecurityFromNumber(index)));
}

void TAccPropForm::ProtocolComboChange(int index)
{
    // As with security, the port follows only when it still holds the old protocol's default for
    // the current security.
    const int previous = std::exchange(m_protocol, index);
    const TSecurity security = SecurityFromNumber(m_security);
    if (PortEdit->value() == DefaultPortFor(MailProtocolFromNumber(previous), security))
        PortEdit->setValue(DefaultPortFor(MailProtocolFromNumber(index), security));
    // The rows and the log-in items are refreshed after the port, for the protocol now stored.
    ShowProtocolChoices();
}

// What the protocol offers: the IMAP fields, the log-in methods and the ports named.
void TAccPropForm::ShowProtocolChoices()
{
    const bool imap = MailProtocolFromNumber(m_protocol) == TMailProtocol::Imap;
    // The IMAP rows are hidden and also disabled for POP3, so their values stay as they were but
    // cannot be edited.
    m_server->setRowVisible(m_folderRow, imap);
    m_server->setRowVisible(SweepCombo, imap);
    FolderCombo->setEnabled(imap);
    SweepCombo->setEnabled(imap);
    ListFoldersButton->setVisible(imap && m_listFolders != nullptr);
    // IMAP has no APOP, and its password log-in is LOGIN.
    if (auto* model = qobject_cast<QStandardItemModel*>(LoginCombo->model()))
        model->item(int(TLoginMethod::Apop))->setEnabled(!imap);
    // APOP already chosen falls back to Automatic; the index change fires LoginComboChange through
    // its connection.
    if (imap && LoginCombo->currentIndex() == int(TLoginMethod::Apop))
        LoginCombo->setCurrentIndex(int(TLoginMethod::Automatic));
    // Only the text changes; the index, and so the TLoginMethod number, stays the same.
    LoginCombo->setItemText(int(TLoginMethod::Password),
                            imap ? QStringLiteral("Password (LOGIN)") : QStringLiteral("Password (USER/PASS)"));
    LoginCombo->setItemData(0,
                            imap ? QStringLiteral("The strongest the server offers: SCRAM, then the password")
                                 : QStringLiteral("The strongest the server offers: SCRAM, then APOP, then the password"),
                            Qt::ToolTipRole);
    SecurityCombo->setItemData(1,
                               imap ? QStringLiteral("Encryption started with STARTTLS on the ordinary port (143)")
                                    : QStringLiteral("Encryption started with STLS on the ordinary port (110)"),
                               Qt::ToolTipRole);
    SecurityCombo->setItemData(2,
                               imap ? QStringLiteral("Encrypted from the start (IMAPS, port 993)")
                                    : QStringLiteral("Encrypted from the start (POP3S, port 995)"),
                               Qt::ToolTipRole);
}

void TAccPropForm::SetFolderLister(std::function<QStringList()> lister)
{
    // Visibility is refreshed at once, so the lister may be set before or after the protocol.
    m_listFolders = std::move(lister);
    ShowProtocolChoices();
}

QString TAccPropForm::Folder() const
{
    // Trimming drops outer whitespace, line breaks included, so "Spam\n" reads as "Spam"; only
    // breaks inside the name reach the check in OKButtonClick.
    return FolderCombo->currentText().trimmed();
}

void TAccPropForm::ListFoldersButtonClick()
{
    if (!m_listFolders)
        return;
    QStringList folders;
    try {
        // The lister runs in this handler, so the dialog waits until it returns or throws.
        folders = m_listFolders();
    } catch (const std::exception& error) {
        // The exception's text is read as UTF-8 with its outer whitespace trimmed.
        m_dialogs.Message(QStringLiteral("The server's folders could not be listed:\n%1")
                              .arg(QString::fromUtf8(QByteArray(error.what()).trimmed())),
                          QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning, IUserDialogs::Buttons::Ok);
        return;
    }
    // With no folders the box is left as it was.
    if (folders.isEmpty()) {
        m_dialogs.Message(QStringLiteral("The server listed no folders."), QStringLiteral("Quarrow"),
                          IUserDialogs::Icon::Information, IUserDialogs::Buttons::Ok);
        return;
    }
    // The typed folder stays as it is; the server's are offered beneath it.
    const QString typed = FolderCombo->currentText();
    // clear replaces any earlier list, so a second click does not double it, but it also empties
    // the typed text, which is saved above and put back here.
    FolderCombo->clear();
    FolderCombo->addItems(folders);
    FolderCombo->setEditText(typed);
    FolderCombo->showPopup();
}

void TAccPropForm::OKButtonClick()
{
    // A token log-in needs no password. With the token command it needs a command that is not
    // blank; otherwise it needs the client ID and both URLs, while the secret and scope may be
    // empty.
    const bool oauth = UsesAccessToken(LoginMethodFromNumber(LoginCombo->currentIndex()));
    const bool command = ProviderCombo->currentData().toString() == QLatin1String("command");
    // An empty field passes when a password is stored already.
    const bool passwordMissing = PassEdit->text().isEmpty() && !m_passwordStored && !oauth;
    const bool oauthMissing = oauth
                              && (command ? CommandEdit->text().trimmed().isEmpty()
                                          : ClientIdEdit->text().isEmpty() || AuthUrlEdit->text().isEmpty()
                                                || TokenUrlEdit->text().isEmpty());
    // Only emptiness is tested, so text of spaces counts as filled.
    if (NameEdit->text().isEmpty() || UserEdit->text().isEmpty() || passwordMissing || oauthMissing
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
    // The folder checks apply only to IMAP; for POP3 whatever the folder box holds passes
    // unchecked.
    if (MailProtocolFromNumber(ProtocolCombo->currentIndex()) == TMailProtocol::Imap) {
        if (BreaksALine(Folder())) {
            m_dialogs.Message(QStringLiteral("The folder cannot hold line breaks"), QStringLiteral("Quarrow"),
                              IUserDialogs::Icon::Information, IUserDialogs::Buttons::Ok);
            return;
        }
        // The limit is in UTF-8 bytes: 128 two-byte characters make 256 bytes and are refused,
        // though the edit allowed them.
        if (Folder().toUtf8().size() > 255) {
            m_dialogs.Message(QStringLiteral("The folder's name is too long (255 bytes at most)"),
                              QStringLiteral("Quarrow"), IUserDialogs::Icon::Information, IUserDialogs::Buttons::Ok);
            return;
        }
    }
    // The dialog closes as accepted; saving the fields is left to the owner.
    accept();
}

/*
 * Shows the account table in a grid that selects one row at a time, with a column of buttons
 * beside it, and runs the properties dialog to add or edit a row. The grid selection and the
 * table's current record follow each other both ways. A row picked in the grid moves the table's
 * 1-based record number, and ShowCurrentRow moves the selection back after the table moves. New
 * and Properties fill a TAccPropForm, take a snapshot of what it shows, and on acceptance write
 * through StoreFields between Append or Edit and Post, so only controls that changed overwrite
 * stored bytes. Delete forgets the row's keyring secrets before removing the row.
 */
#include "accounts/accform.h"

#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/oauth.h"
#include "accounts/accpropform.h"
#include "accounts/encryptit.h"
#include "data/memtable.h"
#include "data/screentext.h"
#include "data/tablemodel.h"
#include "platform/secretstore.h"
#include "platform/widgets/helpviewer.h"
#include "transport/login.h"
#include "transport/mailbox.h"
#include "transport/security.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

// Builds the grid and the buttons, then enables the buttons from the table's state. With no rows
// only New, Help and Close work. Otherwise Default is on only when the current row is not already
// the default, and the grid selects the current row. The dialog is then fixed at its size hint.
TAccForm::TAccForm(TMemTable& accTable, quint16 scrambleKey, IUserDialogs& dialogs, ISecretStore& secrets,
                   QWidget* owner)
    : QDialog(owner), m_table(accTable), m_key(scrambleKey), m_dialogs(dialogs), m_secrets(secrets)
{
    setWindowTitle(QStringLiteral("Accounts"));
    auto* layout = new QHBoxLayout(this);
    AccDBGrid = new QTableView;
    AccDBGrid->setObjectName(QStringLiteral("AccDBGrid"));
    // The model is parented to the dialog, so it goes with it; only two columns are shown, the
    // name and the default flag.
    m_model = new TTableModel(&m_table, this);
    m_model->SetColumns({{"ACC_Name", QStringLiteral("Name")}, {"ACC_Default", QStringLiteral("Default")}});
    AccDBGrid->setAccessibleName(QStringLiteral("Accounts"));
    AccDBGrid->setModel(m_model);
    AccDBGrid->horizontalHeader()->hide();
    AccDBGrid->verticalHeader()->hide();
    AccDBGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    AccDBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    AccDBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The first column gives up the vertical scroll bar's width, so that both columns, the bar and
    // the small margin fit within the minimum width set below.
    AccDBGrid->setColumnWidth(0, 359 - AccDBGrid->verticalScrollBar()->sizeHint().width());
    AccDBGrid->setColumnWidth(1, 54);
    AccDBGrid->setMinimumWidth(359 + 54 + 4);
    connect(AccDBGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Grid rows count from 0 and table records from 1, so grid row 2 is record 3. The
                // comparison skips a move when the table is already there, so a selection made by
                // ShowCurrentRow does not move the table again.
                if (current.isValid() && current.row() + 1 != m_table.RecNo())
                    m_table.SetRecNo(current.row() + 1);
            });
    layout->addWidget(AccDBGrid, 1);
    auto* buttons = new QVBoxLayout;
    NewButton = new QPushButton(QStringLiteral("&New..."));
    DelButton = new QPushButton(QStringLiteral("&Delete"));
    DefaultButton = new QPushButton(QStringLiteral("De&fault"));
    PropButton = new QPushButton(QStringLiteral("&Properties..."));
    HelpButton = new QPushButton(QStringLiteral("&Help"));
    CloseButton = new QPushButton(QStringLiteral("&Close"));
    // Close is the default button, so Enter accepts and closes the dialog.
    CloseButton->setDefault(true);
    for (QPushButton* b : {NewButton, DelButton, DefaultButton, PropButton, HelpButton, CloseButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(NewButton, &QPushButton::clicked, this, &TAccForm::NewButtonClick);
    connect(DelButton, &QPushButton::clicked, this, &TAccForm::DelButtonClick);
    connect(DefaultButton, &QPushButton::clicked, this, &TAccForm::DefaultButtonClick);
    connect(PropButton, &QPushButton::clicked, this, &TAccForm::PropButtonClick);
    connect(HelpButton, &QPushButton::clicked, this, &TAccForm::HelpButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

    if (m_table.IsEmpty()) {
        DelButton->setEnabled(false);
        PropButton->setEnabled(false);
        DefaultButton->setEnabled(false);
    } else {
        DefaultButton->setEnabled(!m_table.FieldByName("ACC_Default").AsBoolean());
        ShowCurrentRow();
    }
    setFixedSize(sizeHint());
}

// Only a positive record number is shown: record n selects grid row n − 1 as a whole row and
// clears any other selection.
void TAccForm::ShowCurrentRow()
{
    if (m_table.RecNo() > 0)
        AccDBGrid->selectionModel()->setCurrentIndex(m_model->index(m_table.RecNo() - 1, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Called after the current record changes, such as a new row or a new default. With no rows it
// returns early and leaves the buttons as the caller set them.
void TAccForm::AccTableAfterScroll()
{
    if (m_table.IsEmpty())
        return;
    DefaultButton->setEnabled(!m_table.FieldByName("ACC_Default").AsBoolean());
    ShowCurrentRow();
}

namespace {

// Reads the OAuth part of the properties dialog, trimming every text so surrounding spaces are not
// stored; the provider comes from the combo's item data, not its visible text.
TOAuthSettings OAuthShownIn(const TAccPropForm& form)
{
    TOAuthSettings s;
    s.provider = form.ProviderCombo->currentData().toString();
    s.clientId = form.ClientIdEdit->text().trimmed();
    s.clientSecret = form.ClientSecretEdit->text().trimmed();
    s.authorizationUrl = form.AuthUrlEdit->text().trimmed();
    s.tokenUrl = form.TokenUrlEdit->text().trimmed();
    s.scope = form.ScopeEdit->text().trimmed();
    s.command = form.CommandEdit->text().trimmed();
    return s;
}

// The reverse of OAuthShownIn. A provider the combo does not list falls back to its first entry.
// Read-only URL and scope edits are left with what the form already shows in them.
void ShowOAuth(TAccPropForm& form, const TOAuthSettings& s)
{
    const int provider = form.ProviderCombo->findData(s.provider);
    form.ProviderCombo->setCurrentIndex(provider < 0 ? 0 : provider);
    form.ClientIdEdit->setText(s.clientId);
    form.ClientSecretEdit->setText(s.clientSecret);
    if (!form.AuthUrlEdit->isReadOnly()) {
        form.AuthUrlEdit->setText(s.authorizationUrl);
        form.TokenUrlEdit->setText(s.tokenUrl);
        form.ScopeEdit->setText(s.scope);
    }
    form.CommandEdit->setText(s.command);
}

} // namespace

// Captures each control's value in the order of Shown's members. The OAuth part is kept as its
// JSON bytes, so a single comparison tells whether any OAuth control changed.
TAccForm::Shown TAccForm::ShownIn(const TAccPropForm& form)
{
    return {form.NameEdit->text(),
            form.UserEdit->text(),
            form.HostEdit->text(),
            form.PassEdit->text(),
            form.PortEdit->value(),
            form.TOEdit->value(),
            form.SecurityCombo->currentIndex(),
            form.LoginCombo->currentIndex(),
            OAuthShownIn(form).ToJson(),
            form.AllCheckBox->isChecked(),
            form.WatchCheckBox->isChecked(),
            form.ProtocolCombo->currentIndex(),
            form.SweepCombo->currentIndex(),
            form.Folder()};
}

// Without a lister the form gets none. The lambda holds the form by reference, which works because
// each form lives on the caller's stack for the whole exec.
void TAccForm::PrepareFolders(TAccPropForm& form)
{
    if (FolderLister)
        form.SetFolderLister([this, &form] { return FolderLister(form); });
}

void TAccForm::PrepareSecrets(TAccPropForm& form, bool inKeyring)
{
    // Where the password is now: a new one goes where the save puts it; one still in
    // the file is said to be there even with a keyring (it has not taken it).
    const bool inFile = !form.PassEdit->text().isEmpty();
    // Checked in this order, so a non-empty password field wins over inKeyring, and a new account
    // with an empty field is still told that the keyring keeps it.
    if (!m_secrets.Available())
        form.SecretNote->setText(QStringLiteral("no keyring: stored in the settings file, scrambled only"));
    else if (inFile)
        form.SecretNote->setText(
            QStringLiteral("In the settings file, scrambled only: the desktop keyring has not taken it."));
    else if (inKeyring || form.AccountMode == TAccountMode::New)
        form.SecretNote->setText(QStringLiteral("Kept in the desktop keyring."));
    else
        form.SecretNote->setText(QStringLiteral("Not stored: the desktop keyring does not hold it."));
    // The form is told whether the keyring holds the password, whichever note was chosen above.
    form.SetPasswordStored(inKeyring);
}

// With no snapshot (a new row) every field is written; with one, only fields whose control differs
// from it. The caller must already have the row in Append or Edit and Posts afterwards. Example:
// open a row and change only the port, and only ACC_Port is written. ACC_Fingerprint stays because
// the host did not change.
void TAccForm::StoreFields(TAccPropForm& form, const Shown* shown)
{
    // Without a change in the dialog a stored value stays as it is, even one the
    // controls cannot show exactly (a time-out above their range, bytes that have
    // no screen character).
    const Shown now = ShownIn(form);
    // A pointer to a member lets one helper compare the matching snapshot value; StoredBytes turns
    // the screen text back into the stored bytes.
    auto text = [&](const char* field, const QString& value, const QString Shown::*member) {
        if (!shown || shown->*member != value)
            m_table.FieldByName(field).SetAsString(StoredBytes(value));
    };
    text("ACC_Name", now.name, &Shown::name);
    text("ACC_User", now.user, &Shown::user);
    text("ACC_Host", now.host, &Shown::host);
    // A password typed in replaces the stored one (moved to the keyring at the save);
    // an empty field over a stored password keeps it.
    if (!now.password.isEmpty() && (!shown || shown->password != now.password))
        m_table.FieldByName("ACC_Pass").SetAsString(Encrypt(StoredBytes(now.password), m_key));
    if (!shown || shown->login != now.login)
        m_table.FieldByName("ACC_Login").SetAsInteger(now.login);
    if (!shown || shown->oauth != now.oauth) {
        // The refresh token stays with the account (a provider that no longer takes it
        // asks for a new sign-in).
        TOAuthSettings settings = TOAuthSettings::FromJson(now.oauth);
        // The token is read from the row before this write, so the dialog, which has no control
        // for it, cannot clear it.
        settings.scrambledRefreshToken =
            TOAuthSettings::FromJson(m_table.FieldByName("ACC_OAuth").AsString()).scrambledRefreshToken;
        m_table.FieldByName("ACC_OAuth").SetAsString(settings.ToJson());
    }
    if (!shown || shown->port != now.port)
        m_table.FieldByName("ACC_Port").SetAsInteger(now.port);
    if (!shown || shown->timeOut != now.timeOut)
        m_table.FieldByName("ACC_TOut").SetAsInteger(now.timeOut);
    if (!shown || shown->security != now.security)
        m_table.FieldByName("ACC_Security").SetAsInteger(now.security);
    if (!shown || shown->protocol != now.protocol)
        m_table.FieldByName("ACC_Protocol").SetAsInteger(now.protocol);
    // Folder names are UTF-8 (the session encodes them as IMAP requires).
    if (!shown || shown->folder != now.folder)
        m_table.FieldByName("ACC_Folder").SetAsString(now.folder.toUtf8());
    // Stored once shown for IMAP too, so that the account sweeps as the dialog said.
    const bool imap = MailProtocolFromNumber(now.protocol) == TMailProtocol::Imap;
    // Example: an old POP3 row with a null ACC_SweepTo is switched to IMAP without touching the
    // sweep combo. sweepTo equals the snapshot, but the row is IMAP with a null field, so the Junk
    // shown at opening is stored. A POP3 row keeps its null.
    if (!shown || shown->sweepTo != now.sweepTo || (imap && m_table.FieldByName("ACC_SweepTo").IsNull()))
        m_table.FieldByName("ACC_SweepTo").SetAsInteger(now.sweepTo);
    // The field records exclusion while the check box shows inclusion, hence the negation.
    if (!shown || shown->inAll != now.inAll)
        m_table.FieldByName("ACC_NotInAll").SetAsBoolean(!now.inAll);
    // Stored as chosen once the user changed it; until then it follows the default flag.
    if (shown && shown->watched != now.watched)
        m_table.FieldByName("ACC_Watch").SetAsInteger(now.watched ? 1 : 2);
    // A certificate trusted for one server is not trusted for another.
    if (!shown || shown->host != now.host)
        m_table.FieldByName("ACC_Fingerprint").SetAsString({});
}

// Fills in defaults, then the secret note (no keyring copy yet) and the folder lister, then the
// default and watch boxes. Only an accepted dialog adds a row: Append, StoreFields with no
// snapshot, then Post.
void TAccForm::NewButtonClick()
{
    TAccPropForm form(TAccountMode::New, m_dialogs, this);
    form.PortEdit->setValue(110);
    form.TOEdit->setValue(4);
    form.SecurityCombo->setCurrentIndex(int(TSecurity::StartTls)); // new accounts are protected
    // A new IMAP account moves its swept mail to the Junk folder.
    form.SweepCombo->setCurrentIndex(int(TSweepTarget::Junk));
    PrepareSecrets(form, false);
    PrepareFolders(form);
    // The first account always becomes the default.
    form.DefCheckBox->setChecked(m_table.IsEmpty());
    // With an empty table the box is locked on, because the first row is made the default below in
    // any case.
    form.DefCheckBox->setEnabled(!m_table.IsEmpty());
    // Tidewatch watches the default account unless chosen otherwise.
    form.WatchCheckBox->setChecked(m_table.IsEmpty());
    // Toggling Default sets the watch box to match, so watching follows the default unless the
    // user sets it afterwards.
    connect(form.DefCheckBox, &QCheckBox::toggled, form.WatchCheckBox, &QCheckBox::setChecked);
    if (form.exec() != QDialog::Accepted)
        return;
    // Append makes the new row current, so the default and watch steps below act on it.
    m_table.Append();
    StoreFields(form);
    m_table.Post();
    // A count of one after the post means this is the first row, and it is flagged directly.
    // Otherwise MakeDefaultAccount clears every other flag and keeps this row current.
    if (m_table.RecordCount() == 1) {
        m_table.Edit();
        m_table.FieldByName("ACC_Default").SetAsBoolean(true);
        m_table.Post();
    } else if (form.DefCheckBox->isChecked()) {
        MakeDefaultAccount(m_table);
    }
    // ACC_Watch is written only when the box disagrees with the default flag. Example: a default
    // row that is watched leaves the field null, so it follows the flag; a row that is not the
    // default but is watched gets 1.
    if (form.WatchCheckBox->isChecked() != m_table.FieldByName("ACC_Default").AsBoolean()) {
        m_table.Edit();
        m_table.FieldByName("ACC_Watch").SetAsInteger(form.WatchCheckBox->isChecked() ? 1 : 2);
        m_table.Post();
    }
    // After an accepted add there is at least one row, so Delete and Properties turn on;
    // AccTableAfterScroll then sets Default and the selection.
    DelButton->setEnabled(true);
    PropButton->setEnabled(true);
    AccTableAfterScroll();
}

// Fills the controls from the current row and takes the snapshot only after all filling. Anything
// the form itself changed while being filled therefore counts as shown, not as a user change. An
// accepted dialog is stored with Edit, StoreFields against that snapshot, and Post.
void TAccForm::PropButtonClick()
{
    if (m_table.IsEmpty())
        return;
    TAccPropForm form(TAccountMode::Properties, m_dialogs, this);
    form.NameEdit->setText(ScreenText(m_table.FieldByName("ACC_Name").AsString()));
    form.UserEdit->setText(ScreenText(m_table.FieldByName("ACC_User").AsString()));
    form.HostEdit->setText(ScreenText(m_table.FieldByName("ACC_Host").AsString()));
    // The choices first: setting them moves a default port, and the stored port wins.
    form.ProtocolCombo->setCurrentIndex(int(MailProtocolFromNumber(m_table.FieldByName("ACC_Protocol").AsInteger())));
    // Folder names are stored as UTF-8, so they are decoded as such for the combo.
    form.FolderCombo->setEditText(QString::fromUtf8(m_table.FieldByName("ACC_Folder").AsString()));
    // Never chosen (a POP3 account, or one of an earlier version): Junk, as for a new
    // account, should it become IMAP.
    const bool sweepChosen = !m_table.FieldByName("ACC_SweepTo").IsNull();
    // A null field shows Junk; a stored number is mapped through SweepTargetFromNumber.
    form.SweepCombo->setCurrentIndex(
        int(sweepChosen ? SweepTargetFromNumber(m_table.FieldByName("ACC_SweepTo").AsInteger()) : TSweepTarget::Junk));
    const int security = m_table.FieldByName("ACC_Security").AsInteger();
    form.SecurityCombo->setCurrentIndex(int(SecurityFromNumber(security)));
    form.PortEdit->setValue(m_table.FieldByName("ACC_Port").AsInteger());
    form.TOEdit->setValue(m_table.FieldByName("ACC_TOut").AsInteger());
    // A password in the keyring is never shown: the field is empty with a placeholder.
    form.PassEdit->setText(ScreenText(Decrypt(m_table.FieldByName("ACC_Pass").AsString(), m_key)));
    // PasswordInKeyring is true only when ACC_Pass is empty, the row has a key, and the keyring
    // holds a password under it.
    PrepareSecrets(form, PasswordInKeyring(m_table, m_secrets));
    PrepareFolders(form);
    form.LoginCombo->setCurrentIndex(int(LoginMethodFromNumber(m_table.FieldByName("ACC_Login").AsInteger())));
    ShowOAuth(form, TOAuthSettings::FromJson(m_table.FieldByName("ACC_OAuth").AsString()));
    const bool isDefault = m_table.FieldByName("ACC_Default").AsBoolean();
    form.AllCheckBox->setChecked(!m_table.FieldByName("ACC_NotInAll").AsBoolean());
    // WatchedInTidewatch takes a 0-based position while RecNo counts from 1, hence the
    // subtraction.
    form.WatchCheckBox->setChecked(WatchedInTidewatch(m_table, m_table.RecNo() - 1));
    form.DefCheckBox->setChecked(isDefault);
    // A default account cannot be un-defaulted here; another row must be made the default instead.
    form.DefCheckBox->setEnabled(!isDefault);
    const Shown shown = ShownIn(form);
    if (form.exec() != QDialog::Accepted)
        return;
    m_table.Edit();
    StoreFields(form, &shown);
    m_table.Post();
    // DefaultButton was enabled only if this row was not the default when the dialog opened, so
    // this runs only for a newly checked box.
    if (form.DefCheckBox->isChecked() && DefaultButton->isEnabled())
        DefaultButtonClick();
}

// The keyring entries are removed first, while the row and its ACC_Key are still current. When
// rows remain, the buttons keep their state.
void TAccForm::DelButtonClick()
{
    if (m_table.IsEmpty())
        return;
    ForgetAccountSecrets(m_table, m_secrets);
    m_table.Delete();
    if (m_table.IsEmpty()) {
        DelButton->setEnabled(false);
        PropButton->setEnabled(false);
        DefaultButton->setEnabled(false);
    }
}

// MakeDefaultAccount flags the current row and clears all others; AccTableAfterScroll then turns
// the Default button off, since the current row is now the default.
void TAccForm::DefaultButtonClick()
{
    MakeDefaultAccount(m_table);
    AccTableAfterScroll();
}

void TAccForm::HelpButtonClick()
{
    help::ShowTopic(37);
}

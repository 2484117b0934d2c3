#include "checker/checkerform.h"

#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/learnedsettings.h"
#include "data/learnedjudge.h"
#include "accounts/publish.h"
#include "checker/messagesform.h"
#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/summaryrow.h"
#include "data/tablemodel.h"
#include "platform/autostart.h"
#include "platform/dialup.h"
#include "platform/eventloop.h"
#include "platform/notification.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/userdialogs.h"
#include "platform/widgets/headings.h"
#include "platform/widgets/helpviewer.h"
#include "resources/pictures.h"
#include "transport/pop3session.h"
#include "transport/uniqueids.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kAutostartEntry = QStringLiteral("quarrow-tidewatch.desktop");

} // namespace

TCheckerForm::TCheckerForm(const Services& services, QWidget* parent)
    : QWidget(parent),
      m_services(services),
      m_seen(services.seenPath.isEmpty() ? QFileInfo(AccountsFilePath()).absolutePath() + QStringLiteral("/Seen.json")
                                         : services.seenPath),
      m_rules(services.rulesFolder.isEmpty() ? TSenderRules::DefaultFolder() : services.rulesFolder)
{
    setWindowTitle(QStringLiteral("Quarrow Tidewatch"));
    setWindowIcon(pictures::ProgramIcon());
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    MailChecker = new TPop3Session(this);
    MailChecker->Port = 110;
    MailChecker->DeleteOnRead = false;
    MailTable = new TMemTable(this);
    messagetable::DefineMailTable(*MailTable);
    CheckTimer = new QTimer(this);
    connect(CheckTimer, &QTimer::timeout, this, [this] { CheckTimerTimer(); });
    MailChecker->OnConnect = [this] { MailCheckerConnect(); };
    MailChecker->OnDisconnect = [this] { MailCheckerDisconnect(); };
    MailChecker->OnConnectionFailed = [this] { MailCheckerConnectionFailed(); };
    MailChecker->OnFailure = [this] { MailCheckerConnectionFailed(); };
    // A refused log-in asks for nothing: the same steps as a failure.
    MailChecker->OnAuthenticationFailed = [this](bool& handled) {
        // A refused access token is renewed once without the user; anything else ends the check.
        if (UsesAccessToken(MailChecker->LoginMethod)) {
            try {
                MailChecker->Password = CheckSecret(true);
                handled = true;
                return;
            } catch (const ESignInNeeded&) {
                m_signInNeeded = true;
                ShowFace();
            } catch (const std::exception&) {
            }
        }
        MailCheckerConnectionFailed();
    };

    m_scrambleKey = ReadScrambleKey(*m_services.registry);
    LoadCheckerSettings(CheckerSettings, *m_services.registry, *m_services.dialogs, m_scrambleKey);
    BuildWindow();
    BuildTray();
    SetControls();
    MessagesForm = new TMessagesForm(*MailTable, CheckerSettings, this);
    MessagesForm->SweepReason = [this](int row) {
        return row < MailTable->RecordCount()
                   ? m_sweepReasons.value(MailTable->IntegerAt(row, MailTable->FieldNo("MM_Number")))
                   : QString();
    };
    MessagesForm->OnVisibilityChanged = [this](bool shown) {
        ListItem->setText(shown ? QStringLiteral("Hide &list") : QStringLiteral("Show &list"));
    };
    ListItem->setText(CheckerSettings.ShowList ? QStringLiteral("Hide &list") : QStringLiteral("Show &list"));
    ShowFace();
    CheckTimer->setInterval(CheckerSettings.Timer);
    // The first check comes one interval after the start; an interval of 0 never does.
    if (!CheckerSettings.Disabled && CheckerSettings.Timer > 0)
        CheckTimer->start();
    m_services.bus.connect(QString(), QStringLiteral("/org/tarnwick/Quarrow"), QStringLiteral("org.tarnwick.Quarrow"),
                           QLatin1String(kAccountNotify), this, SLOT(ReloadCheckerAccount()));
    Notify = [this](const QString& title, const QString& text) {
        // The desktop's notification server, with the text escaped where it reads
        // markup; without one, the tray's own message (plain text).
        if (TDesktopNotifier(m_services.bus, QStringLiteral("Quarrow Tidewatch")).Show(title, text, 10000))
            return;
        if (QSystemTrayIcon::supportsMessages())
            AMTrayIcon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
    };
    if (CheckerSettings.ShowList)
        MessagesForm->show();
}

TCheckerForm::~TCheckerForm()
{
    MailChecker->OnDisconnect = nullptr;
}

void TCheckerForm::BuildWindow()
{
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);
    QFormLayout* interval = AddHeadedGroup(left, QStringLiteral("Interval"), QStyle::SP_BrowserReload, this);
    HoursEdit = new QSpinBox;
    HoursEdit->setRange(0, 96);
    MinEdit = new QSpinBox;
    MinEdit->setRange(0, 59);
    auto* every = new QHBoxLayout;
    every->addWidget(new QLabel(QStringLiteral("Check mailbox every")));
    every->addWidget(HoursEdit);
    auto* hours = new QLabel(QStringLiteral("&hour(s)    and"));
    hours->setBuddy(HoursEdit);
    every->addWidget(hours);
    every->addWidget(MinEdit);
    auto* minutes = new QLabel(QStringLiteral("&minute(s)"));
    minutes->setBuddy(MinEdit);
    every->addWidget(minutes);
    every->addStretch(1);
    interval->addRow(every);
    QFormLayout* sound = AddHeadedGroup(left, QStringLiteral("Sound"), QStyle::SP_MediaVolume, this);
    SoundCheckBox = new QCheckBox(QStringLiteral("Play &sound"));
    SoundEdit = new QLineEdit;
    SoundEdit->setMinimumWidth(200);
    SoundOpenButton = new QToolButton;
    SoundOpenButton->setIcon(pictures::CommandIcon(8, false, false));
    SoundOpenButton->setToolTip(QStringLiteral("Browse"));
    SndTestButton = new QToolButton;
    SndTestButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    SndTestButton->setToolTip(QStringLiteral("Test"));
    sound->addRow(SoundCheckBox);
    auto* file = new QHBoxLayout;
    file->addWidget(SoundEdit, 1);
    file->addWidget(SoundOpenButton);
    file->addWidget(SndTestButton);
    auto* fileLabel = new QLabel(QStringLiteral("Sound &file"));
    fileLabel->setBuddy(SoundEdit);
    sound->addRow(fileLabel, file);
    QFormLayout* list = AddHeadedGroup(left, QStringLiteral("Messages list"), QStyle::SP_FileDialogListView, this);
    ShowMLCheckBox = new QCheckBox(QStringLiteral("Show &list on startup"));
    list->addRow(ShowMLCheckBox);
    QFormLayout* session = AddHeadedGroup(left, QStringLiteral("Desktop"), QStyle::SP_ComputerIcon, this);
    AutostartCheckBox = new QCheckBox(QStringLiteral("Start at lo&g-in"));
    session->addRow(AutostartCheckBox);
    left->addStretch(1);
    AddOkCancelHelp(columns, OKButton, CancelButton, HelpButton, 23);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(SoundCheckBox, &QCheckBox::clicked, this, [this] { SoundCheckBoxClick(); });
    connect(SoundOpenButton, &QToolButton::clicked, this, [this] { SoundOpenButtonClick(); });
    connect(SndTestButton, &QToolButton::clicked, this, [this] { SndTestButtonClick(); });
    setFixedSize(sizeHint());
}

void TCheckerForm::BuildTray()
{
    TrayPopupMenu = new QMenu(this);
    TrayPopupMenu->setObjectName(QStringLiteral("TrayPopupMenu"));
    PropertiesItem = TrayPopupMenu->addAction(QStringLiteral("&Properties..."));
    QFont bold = PropertiesItem->font();
    bold.setBold(true);
    PropertiesItem->setFont(bold); // the default item
    TrayPopupMenu->setDefaultAction(PropertiesItem);
    DisableItem = TrayPopupMenu->addAction(QStringLiteral("&Disable"));
    DisableItem->setCheckable(true);
    ListItem = TrayPopupMenu->addAction(QStringLiteral("Show &list"));
    SweptMailItem = TrayPopupMenu->addAction(QStringLiteral("S&wept mail..."));
    TrayPopupMenu->addSeparator();
    ExitItem = TrayPopupMenu->addAction(QStringLiteral("&Exit"));
    connect(PropertiesItem, &QAction::triggered, this, [this] { PropertiesItemClick(); });
    connect(DisableItem, &QAction::triggered, this, [this] { ToggleDisabled(); });
    connect(ListItem, &QAction::triggered, this, [this] { ListItemClick(); });
    connect(SweptMailItem, &QAction::triggered, this, [this] {
        // The sweeper shows the bin: a running one is asked by a broadcast, else one
        // starts with its window open.
        const QString here = QCoreApplication::applicationDirPath();
        QString sweeper = QStandardPaths::findExecutable(QStringLiteral("quarrow"),
                                                         {here, here + QStringLiteral("/../sweeper")});
        if (sweeper.isEmpty())
            sweeper = QStandardPaths::findExecutable(QStringLiteral("quarrow"));
        if (sweeper.isEmpty() || !QProcess::startDetached(sweeper, {QStringLiteral("--swept-mail")}))
            m_services.dialogs->Message(QStringLiteral("Quarrow, which keeps the swept mail, cannot be started."),
                                        QStringLiteral("Quarrow Tidewatch"), IUserDialogs::Icon::Stop,
                                        IUserDialogs::Buttons::Ok);
    });
    connect(ExitItem, &QAction::triggered, this, [this] { ExitItemClick(); });
    AMTrayIcon = new QSystemTrayIcon(this);
    AMTrayIcon->setContextMenu(TrayPopupMenu);
    connect(AMTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            PropertiesItemClick();
    });
}

void TCheckerForm::ShowFace()
{
    AMTrayIcon->setIcon(QIcon(pictures::TrayImage(TrayFace())));
    AMTrayIcon->setToolTip(TrayHint());
    DisableItem->setChecked(CheckerSettings.Disabled);
    AMTrayIcon->show();
}

QByteArray TCheckerForm::TrayFace() const
{
    if (CheckerSettings.Disabled)
        return "QRTW_ICON_DISABLED";
    if (m_waiting > 0)
        return m_newNumbers.isEmpty() ? "QRTW_ICON_MAIL" : "QRTW_ICON_NEW_MAIL";
    return "QRTW_ICON_ENABLED";
}

QString TCheckerForm::TrayHint() const
{
    if (m_signInNeeded)
        return QStringLiteral("Quarrow Tidewatch: sign-in needed. Connect in Quarrow to sign in with your mail provider.");
    QString hint = CheckerSettings.Disabled ? QStringLiteral("Quarrow Tidewatch (disabled)")
                                            : QStringLiteral("Quarrow Tidewatch");
    if (m_waiting < 0)
        hint += QStringLiteral(": not checked yet");
    else if (m_waiting == 0)
        hint += QStringLiteral(": no mail waits");
    else
        hint += QStringLiteral(": %1 message(s) wait, %2 new").arg(m_waiting).arg(m_newNumbers.size());
    if (m_checkFailed)
        hint += QStringLiteral("; the last check failed");
    return hint;
}

void TCheckerForm::SetControls()
{
    HoursEdit->setValue(CheckerSettings.Timer / 3600000);
    MinEdit->setValue((CheckerSettings.Timer % 3600000) / 60000);
    SoundCheckBox->setChecked(CheckerSettings.Sound);
    SoundEdit->setText(QString::fromLocal8Bit(CheckerSettings.SoundFile));
    SoundCheckBoxClick();
    ShowMLCheckBox->setChecked(CheckerSettings.ShowList);
    AutostartCheckBox->setChecked(autostart::Enabled(kAutostartEntry));
}

// --- The check

void TCheckerForm::CheckTimerTimer()
{
    const TCheckerSettings& account = CheckerSettings;
    if (account.User.isEmpty() || account.Host.isEmpty() || CheckInProgress)
        return;
    QByteArray secret;
    try {
        secret = CheckSecret(false);
    } catch (const ESignInNeeded&) {
        // Said in the tray's hint until a check logs in again; the sweeper asks at its
        // next connect.
        m_signInNeeded = true;
        ShowFace();
        return;
    } catch (const std::exception&) {
        return; // the token server cannot be reached now: the next tick tries again
    }
    if (secret.isEmpty())
        return;
    CheckInProgress = true;
    m_hangUpDue = true;
    MailChecker->UserID = account.User;
    MailChecker->Host = account.Host;
    MailChecker->Port = account.Port;
    MailChecker->Password = secret;
    MailChecker->LoginMethod = LoginMethodFromNumber(account.Login);
    MailChecker->TimeOut = platform::TimerInterval(account.TOut, 60000);
    MailChecker->Security = SecurityFromNumber(account.Security);
    MailChecker->TrustedFingerprint = account.Fingerprint;
    // The first lines of each body when the learned filter judges them (TOP n K).
    const TLearnedSettings learned = ReadLearnedSettings(*m_services.registry);
    MailChecker->SummaryBodyLines = learned.on ? learned.bodyLines : 0;
    try {
        MailChecker->Connect();
    } catch (...) {
        // Whatever failed, the session ends here (QUIT, then close), so the next tick
        // starts afresh instead of finding a session still open.
        MailChecker->QuitAfterFailure();
        HangUpOnce();
        CheckInProgress = false;
    }
}

QByteArray TCheckerForm::CheckSecret(bool renew)
{
    const TCheckerSettings& account = CheckerSettings;
    ISecretStore& secrets = m_services.secrets ? *m_services.secrets : m_noSecrets;
    const QString key = QString::fromLatin1(account.SecretKey);
    if (!UsesAccessToken(LoginMethodFromNumber(account.Login))) {
        if (!account.Pass.isEmpty() || key.isEmpty())
            return account.Pass;
        return secrets.Read(PasswordKey(key)).value_or(QByteArray());
    }
    const TOAuthSettings settings = TOAuthSettings::FromJson(account.OAuth);
    QByteArray refresh = m_refreshToken;
    if (refresh.isEmpty() && !key.isEmpty())
        refresh = secrets.Read(RefreshTokenKey(key)).value_or(QByteArray());
    if (refresh.isEmpty())
        refresh = Decrypt(settings.scrambledRefreshToken, m_scrambleKey);
    QByteArray rotated;
    const QByteArray token = m_oauth.AccessToken(key, settings, refresh, renew, &rotated);
    if (!rotated.isEmpty() && !(key.isEmpty() ? false : secrets.Write(RefreshTokenKey(key), rotated)))
        m_refreshToken = rotated;
    return token;
}

void TCheckerForm::MailCheckerConnect()
{
    if (!MailChecker->Connected())
        return; // STAT refused: the session has closed itself
    m_signInNeeded = false;
    MessagesForm->SetListCommands(false);
    MailTable->EmptyTable();
    m_newNumbers.clear();
    m_sweepReasons.clear();
    const int count = MailChecker->MessageCount();
    MessagesForm->ShowCount(count);
    if (count != 0)
        FillMessageTable(*MailChecker, *MailTable, {});
    m_waiting = count;
    m_checkFailed = false;
    AnnounceNew(count);
    ShowFace();
    MailChecker->Disconnect();
}

QList<TSavedFilter> TCheckerForm::PublishedFilters() const
{
    TRegistry& registry = *m_services.registry;
    QByteArray json;
    try {
        if (registry.OpenKey(QLatin1String(kCheckerKey), false) && registry.ValueExists(QStringLiteral("Filters")))
            json = registry.ReadString(QStringLiteral("Filters"));
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
    return SavedFiltersFromJson(json);
}

void TCheckerForm::AnnounceNew(int count)
{
    // The ids of what waits now: the server's UIDLs where CAPA offers them, else a
    // digest of each summary.
    const QHash<int, QByteArray> uidls =
        count > 0 && MailChecker->HasCapability("UIDL") ? UniqueIds(*MailChecker) : QHash<int, QByteArray>{};
    const int numberField = MailTable->FieldNo("MM_Number"), from = MailTable->FieldNo("MM_From"),
              subject = MailTable->FieldNo("MM_Subj"), date = MailTable->FieldNo("MM_DT"),
              bytes = MailTable->FieldNo("MM_Bytes");
    QList<QByteArray> ids;
    QHash<int, QByteArray> idOf;
    for (int row = 0; row < MailTable->RecordCount(); ++row) {
        const int number = MailTable->IntegerAt(row, numberField);
        QByteArray id = uidls.value(number);
        if (id.isEmpty())
            id = TSeenMessages::DigestOf({MailTable->ValueAt(row, from), MailTable->ValueAt(row, subject),
                                          MailTable->ValueAt(row, date), MailTable->ValueAt(row, bytes)});
        ids << id;
        idOf.insert(number, id);
    }
    const QString account = QString::fromUtf8(CheckerSettings.User + '@' + CheckerSettings.Host + ':'
                                              + QByteArray::number(CheckerSettings.Port));
    const QSet<QByteArray> fresh = m_seen.Update(account, ids);
    // The rules of the sweeper (friends, blocklist, the filters it publishes as applied
    // after each fill) judge every waiting message; the new ones are named in the
    // notification, a friend's first.
    TFilterRun run(*MailTable, PublishedFilters(), true, &m_rules);
    while (!run.Step(*MailTable, 1000)) {
    }
    m_sweepReasons = run.MarkReasons(*MailTable);
    JudgeLearned();
    const int forSweep = int(m_sweepReasons.size());
    int newForSweep = 0;
    int firstNew = -1;
    QStringList friendLines, otherLines;
    for (int row = 0; row < MailTable->RecordCount(); ++row) {
        const int number = MailTable->IntegerAt(row, numberField);
        if (!fresh.contains(idOf.value(number)))
            continue;
        m_newNumbers.insert(number);
        newForSweep += m_sweepReasons.contains(number) ? 1 : 0;
        firstNew = firstNew < 0 ? row : firstNew;
        const TSenderRules::Verdict verdict = m_rules.Judge(MailTable->ValueAt(row, from));
        const QString line = OneLine(ScreenText(MailTable->ValueAt(row, from))).trimmed() + QStringLiteral(": ")
                             + OneLine(ScreenText(MailTable->ValueAt(row, subject))).trimmed();
        (verdict.friendOf ? friendLines : otherLines) << line;
    }
    MessagesForm->ShowCount(count, int(m_newNumbers.size()), forSweep);
    MessagesForm->SetListCommands(count != 0);
    // The new messages in bold, and said in their tool tip (read by screen readers).
    MessagesForm->MailModel->RowToolTip = [this, numberField](int row) {
        if (row >= MailTable->RecordCount())
            return QString();
        const int number = MailTable->IntegerAt(row, numberField);
        QStringList tip;
        if (m_newNumbers.contains(number))
            tip << QStringLiteral("New since the last check");
        if (m_sweepReasons.contains(number))
            tip << QStringLiteral("For the sweep: %1").arg(m_sweepReasons.value(number));
        return tip.join(QLatin1Char('\n'));
    };
    MessagesForm->MailModel->RowFont = [this, numberField](int row) -> QVariant {
        if (row >= MailTable->RecordCount() || !m_newNumbers.contains(MailTable->IntegerAt(row, numberField)))
            return {};
        QFont bold = MessagesForm->font();
        bold.setBold(true);
        return bold;
    };
    if (m_newNumbers.isEmpty())
        return; // everything waiting was announced before
    if (!MessagesForm->isVisible())
        MessagesForm->show();
    MessagesForm->ShowRow(firstNew);
    if (CheckerSettings.Sound && !CheckerSettings.SoundFile.isEmpty())
        m_services.sound->PlayFile(QString::fromLocal8Bit(CheckerSettings.SoundFile));
    // The desktop's own notification: how many are new, and the first few of them.
    QStringList lines = friendLines + otherLines;
    if (lines.size() > 3) {
        lines = lines.mid(0, 3);
        lines << QStringLiteral("...");
    }
    // Both counts over the same messages: the new ones.
    QString title = QStringLiteral("%1 new").arg(m_newNumbers.size());
    if (newForSweep > 0)
        title += QStringLiteral(", %1 for the sweep").arg(newForSweep);
    if (Notify)
        Notify(title, lines.join(QLatin1Char('\n')));
}

// The learned filter counts for the sweep too, with the sweeper's database (read only)
// and threshold, after the rules and never for a friend.
void TCheckerForm::JudgeLearned()
{
    const TLearnedSettings settings = ReadLearnedSettings(*m_services.registry);
    if (!settings.on)
        return;
    if (!m_learned)
        m_learned = std::make_unique<TSpamFilter>(
            LearnedDatabasePath(m_services.seenPath.isEmpty() ? AccountsFilePath() : m_services.seenPath), true);
    if (!m_learned->IsOpen())
        m_learned->Open();
    else
        m_learned->Refresh();
    TLearnedJudge judge(*m_learned);
    judge.ScoreNew(*MailTable);
    const int numberField = MailTable->FieldNo("MM_Number"), from = MailTable->FieldNo("MM_From");
    for (int row = 0; row < MailTable->RecordCount(); ++row) {
        const int number = MailTable->IntegerAt(row, numberField);
        if (!m_sweepReasons.contains(number) && judge.Marks(number, settings.threshold)
            && !m_rules.Judge(MailTable->ValueAt(row, from)).friendOf)
            m_sweepReasons.insert(number, judge.Reason(number));
    }
}

void TCheckerForm::MailCheckerDisconnect()
{
    HangUpOnce();
    CheckInProgress = false;
}

void TCheckerForm::MailCheckerConnectionFailed()
{
    m_checkFailed = true;
    ShowFace();
    if (!MailChecker->QuitAfterFailure())
        HangUpOnce();
}

// One check, one hang-up: a refused log-in reports the session's end twice.
void TCheckerForm::HangUpOnce()
{
    if (std::exchange(m_hangUpDue, false) && CheckerSettings.BreakRC)
        HangUpDialUp(*m_services.dialUp);
}

// --- Tray commands

void TCheckerForm::ToggleDisabled()
{
    if (CheckerSettings.Disabled) {
        CheckerSettings.Disabled = false;
        if (CheckerSettings.Timer > 0)
            CheckTimer->start();
    } else {
        CheckerSettings.Disabled = true;
        CheckTimer->stop();
    }
    ShowFace();
    WriteDisabled(*m_services.registry, CheckerSettings.Disabled);
}

void TCheckerForm::PropertiesItemClick()
{
    if (isVisible())
        return;
    showNormal();
    raise();
    activateWindow();
}

void TCheckerForm::ListItemClick()
{
    if (MessagesForm->isVisible())
        MessagesForm->close();
    else
        MessagesForm->show();
}

void TCheckerForm::ExitItemClick()
{
    close();
}

void TCheckerForm::ReloadCheckerAccount()
{
    ::ReloadCheckerAccount(CheckerSettings, *m_services.registry, m_scrambleKey);
    // Another account, or the same one signed in again: nothing of the old tokens stays.
    m_refreshToken.clear();
    m_oauth.Forget(QString::fromLatin1(CheckerSettings.SecretKey));
}

// --- The settings window

void TCheckerForm::SoundCheckBoxClick()
{
    const bool on = SoundCheckBox->isChecked();
    SoundEdit->setEnabled(on);
    SoundOpenButton->setEnabled(on);
    SndTestButton->setEnabled(on);
}

void TCheckerForm::SoundOpenButtonClick()
{
    const QString path = m_services.askSoundFile ? m_services.askSoundFile() : QString();
    if (!path.isEmpty())
        SoundEdit->setText(path);
}

void TCheckerForm::SndTestButtonClick()
{
    if (!SoundEdit->text().isEmpty())
        m_services.sound->PlayFile(SoundEdit->text());
}

void TCheckerForm::ApplySettingsWindow(bool minimising)
{
    if (!minimising)
        hide();
    const int old = CheckerSettings.Timer;
    CheckerSettings.Timer = HoursEdit->value() * 3600000 + MinEdit->value() * 60000;
    HoursEdit->setValue(CheckerSettings.Timer / 3600000);
    MinEdit->setValue((CheckerSettings.Timer % 3600000) / 60000);
    CheckerSettings.Sound = SoundCheckBox->isChecked();
    CheckerSettings.SoundFile = SoundEdit->text().toLocal8Bit();
    CheckerSettings.ShowList = ShowMLCheckBox->isChecked();
    if (AutostartCheckBox->isChecked() != autostart::Enabled(kAutostartEntry)
        && !autostart::SetEnabled(kAutostartEntry, QStringLiteral("Quarrow Tidewatch"),
                                  QCoreApplication::applicationFilePath(), AutostartCheckBox->isChecked()))
        m_services.dialogs->Message(QStringLiteral("The autostart entry \"%1\" cannot be written.")
                                        .arg(autostart::EntryPath(kAutostartEntry)),
                                    QStringLiteral("Quarrow Tidewatch"), IUserDialogs::Icon::Stop,
                                    IUserDialogs::Buttons::Ok);
    if (CheckerSettings.Timer != old) {
        // A running timer counts the new interval afresh; 0 stops it, a stopped one stays stopped.
        const bool running = CheckTimer->isActive() || (!CheckerSettings.Disabled && old == 0);
        CheckTimer->stop();
        CheckTimer->setInterval(CheckerSettings.Timer);
        if (running && CheckerSettings.Timer > 0)
            CheckTimer->start();
    }
    SaveCheckerSettings(CheckerSettings, *m_services.registry, *MessagesForm);
    if (minimising)
        hide();
}

void TCheckerForm::OKButtonClick()
{
    ApplySettingsWindow(false);
}

void TCheckerForm::CancelButtonClick()
{
    hide();
    SetControls();
}

void TCheckerForm::keyPressEvent(QKeyEvent* event)
{
    // As in a dialog: Return presses the focused button, else OK; Escape cancels.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            OKButtonClick();
        return;
    case Qt::Key_Escape:
        CancelButtonClick();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TCheckerForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        QTimer::singleShot(0, this, [this] { ApplySettingsWindow(true); });
    }
}

void TCheckerForm::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program, always after saving. A check under
    // way is given up at once: it never deletes anything, and its wait (a stalled
    // handshake, a silent server) would hold the exit up.
    if (CheckInProgress)
        MailChecker->Cancel();
    SaveCheckerSettings(CheckerSettings, *m_services.registry, *MessagesForm);
    AMTrayIcon->hide();
    MessagesForm->hide();
    event->accept();
    if (OnClosed)
        OnClosed();
}

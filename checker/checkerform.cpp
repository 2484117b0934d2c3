/*
 * The tray program's settings window, which also owns the mail watch. The constructor reads the
 * scramble key, loads CheckerSettings, builds the TMailWatch over those accounts, then the window,
 * the tray menu and the message list window, whose row callbacks ask the watch which check and
 * message number a row belongs to. The check timer and the tray's Check now start the watch's
 * checks. The watch's Checked signal leads to AnnounceNew and its StateChanged signal to ShowFace.
 * Edits in the window reach CheckerSettings and the registry only through ApplySettingsWindow (OK
 * or minimise), and closing the window cancels checks and saves before OnClosed runs.
 */
#include "checker/checkerform.h"

#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "data/screentext.h"
#include "data/tablemodel.h"
#include "checker/messagesform.h"
#include "data/tablemodel.h"
#include "platform/autostart.h"
#include "platform/notification.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/userdialogs.h"
#include "platform/widgets/headings.h"
#include "platform/widgets/helpviewer.h"
#include "resources/pictures.h"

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
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The autostart entry's file name. SetControls reads it and ApplySettingsWindow writes it, so both
// must name the same entry.
const QString kAutostartEntry = QStringLiteral("quarrow-tidewatch.desktop");

} // namespace

// Order matters here: the key is read before the settings that need it, the settings are loaded
// before WatchAccounts and before the widgets show them, and the widgets are built before
// SetControls and ShowFace touch them.
TCheckerForm::TCheckerForm(const Services& services, QWidget* parent) : QWidget(parent), m_services(services)
{
    setWindowTitle(QStringLiteral("Quarrow Tidewatch"));
    setWindowIcon(pictures::ProgramIcon());
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Kept for later, because ReloadCheckerAccount needs the same key again.
    m_scrambleKey = ReadScrambleKey(*m_services.registry);
    Watch = new TMailWatch({services.dialUp, services.registry, services.secrets, services.seenPath, nullptr,
                            services.rulesFolder},
                           CheckerSettings, this);
    // The watch's own table, which the list window made below shows.
    MailTable = Watch->List();
    connect(Watch, &TMailWatch::Checked, this, &TCheckerForm::AnnounceNew);
    connect(Watch, &TMailWatch::StateChanged, this, &TCheckerForm::ShowFace);
    // Its interval is set only at 354, after the settings are loaded.
    CheckTimer = new QTimer(this);
    connect(CheckTimer, &QTimer::timeout, this, [this] { CheckTimerTimer(); });

    LoadCheckerSettings(CheckerSettings, *m_services.registry, *m_services.dialogs, m_scrambleKey);
    WatchAccounts();
    BuildWindow();
    BuildTray();
    SetControls();
    MessagesForm = new TMessagesForm(*MailTable, CheckerSettings, this);
    // Maps a list row to its check and the message's number in that account. A row of no check, or
    // a message with no reason, gives an empty text.
    MessagesForm->SweepReason = [this](int row) {
        int number = 0;
        const TMailCheck* check = Watch->CheckOfRow(row, &number);
        return check ? check->SweepReasons().value(number) : QString();
    };
    // The new messages in bold, and said in their tool tip (read by screen readers).
    MessagesForm->MailModel->RowToolTip = [this](int row) {
        // Each applicable fact adds one line: a new message marked for the sweep gets two lines. A
        // row with nothing to say gets an empty tip.
        int number = 0;
        const TMailCheck* check = Watch->CheckOfRow(row, &number);
        QStringList tip;
        if (check && check->NewNumbers().contains(number))
            tip << QStringLiteral("New: not looked at yet");
        if (check && check->SweepReasons().contains(number))
            tip << QStringLiteral("For the sweep: %1").arg(check->SweepReasons().value(number));
        if (check && check->UnsureReasons().contains(number))
            tip << QStringLiteral("Not for the sweep: %1").arg(check->UnsureReasons().value(number));
        return tip.join(QLatin1Char('\n'));
    };
    // An empty QVariant leaves the model's usual font; only rows of new messages get the list
    // window's font in bold.
    MessagesForm->MailModel->RowFont = [this](int row) -> QVariant {
        int number = 0;
        const TMailCheck* check = Watch->CheckOfRow(row, &number);
        if (!check || !check->NewNumbers().contains(number))
            return {};
        QFont bold = MessagesForm->font();
        bold.setBold(true);
        return bold;
    };
    // WatchAccounts skipped this while the list window did not exist yet, so it is done here once.
    MessagesForm->ShowAccounts(Watch->Checks().size() > 1);
    // Keeps the tray item's text in step with the list window however it is shown or hidden.
    MessagesForm->OnVisibilityChanged = [this](bool shown) {
        ListItem->setText(shown ? QStringLiteral("Hide &list") : QStringLiteral("Show &list"));
        if (!shown) {
            // What the user has looked at is new no more.
            Watch->ShowLooked();
            ShowCounts();
        }
    };
    MessagesForm->OnLooked = [this] { Watch->Looked(); };
    // The window's initial state comes from the setting at 374, so the item's text follows the
    // same setting.
    ListItem->setText(CheckerSettings.ShowList ? QStringLiteral("Hide &list") : QStringLiteral("Show &list"));
    ShowFace();
    // Timer is in milliseconds; SetControls splits it into hours and minutes.
    CheckTimer->setInterval(CheckerSettings.Timer);
    // The first check comes one interval after the start; an interval of 0 never does.
    if (!CheckerSettings.Disabled && CheckerSettings.Timer > 0)
        CheckTimer->start();
    // An empty service name takes the signal from any sender on that path and interface. The
    // string-based SLOT form needs ReloadCheckerAccount to be a declared slot.
    m_services.bus.connect(QString(), QStringLiteral("/org/tarnwick/Quarrow"), QStringLiteral("org.tarnwick.Quarrow"),
                           QLatin1String(kAccountNotify), this, SLOT(ReloadCheckerAccount()));
    Notify = [this](const QString& title, const QString& text) {
        // The desktop's notification server, with the text escaped where it reads
        // markup; without one, the tray's own message (plain text); where the tray
        // cannot show one either, the list window comes to the front.
        if (TDesktopNotifier(m_services.bus, QStringLiteral("Quarrow Tidewatch")).Show(title, text, 10000))
            return;
        // The tray message is used only when a tray exists, the icon is shown, messages are
        // supported and the helper finds that they do not need a notification server.
        if (QSystemTrayIcon::isSystemTrayAvailable() && AMTrayIcon->isVisible() && QSystemTrayIcon::supportsMessages()
            && !TrayMessagesNeedNotifications(QDBusConnection::sessionBus())) {
            AMTrayIcon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
            return;
        }
        // The last resort: the list itself is put in front of the user.
        MessagesForm->show();
        MessagesForm->raise();
    };
    // A list hidden at start still receives rows; it is shown later by AnnounceNew when something
    // fresh arrives.
    if (CheckerSettings.ShowList)
        MessagesForm->show();
}

TCheckerForm::~TCheckerForm() = default;

bool TCheckerForm::CheckInProgress() const
{
    return Watch->InProgress();
}

// The published accounts into the watch.
void TCheckerForm::WatchAccounts()
{
    // Replaces the watch's checks with the configured accounts. MailChecker follows the first
    // check's session, and the list's account column appears only when there is more than one
    // check.
    Watch->SetAccounts(CheckerSettings.Accounts);
    MailChecker = Watch->Checks().front()->Session();
    if (MessagesForm)
        MessagesForm->ShowAccounts(Watch->Checks().size() > 1);
}

void TCheckerForm::BuildWindow()
{
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);
    QFormLayout* interval = AddHeadedGroup(left, QStringLiteral("Interval"), QStyle::SP_BrowserReload, this);
    HoursEdit = new QSpinBox;
    // Up to 96 h 59 min, that is 349,140,000 ms, which still fits in the int Timer.
    HoursEdit->setRange(0, 96);
    MinEdit = new QSpinBox;
    MinEdit->setRange(0, 59);
    auto* every = new QHBoxLayout;
    every->addWidget(new QLabel(QStringLiteral("Check mailbox every")));
    every->addWidget(HoursEdit);
    auto* hours = new QLabel(QStringLiteral("&hour(s)    and"));
    // The buddy makes the label's mnemonic focus the spin box.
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
    // Filled by ShowWatchedAccounts.
    m_watchedLayout = AddHeadedGroup(left, QStringLiteral("Accounts"), QStyle::SP_DriveNetIcon, this);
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
    // Runs last because the rows read SoundCheckBox to enable their own sound boxes.
    ShowWatchedAccounts();
}

void TCheckerForm::ShowWatchedAccounts()
{
    // removeRow deletes the row's widgets, so the old check boxes are gone; m_watchedBoxes is
    // cleared to match.
    while (m_watchedLayout->rowCount() > 0)
        m_watchedLayout->removeRow(0);
    m_watchedBoxes.clear();
    // With no accounts, the only row is a hint and m_watchedBoxes stays empty.
    if (CheckerSettings.Accounts.isEmpty())
        m_watchedLayout->addRow(new QLabel(QStringLiteral("No account is watched: choose one in Quarrow's account "
                                                          "properties (Watch in Tidewatch).")));
    for (const TWatchedAccount& account : CheckerSettings.Accounts) {
        auto* sound = new QCheckBox(QStringLiteral("Sound"));
        auto* notify = new QCheckBox(QStringLiteral("Notification"));
        sound->setChecked(account.Sound);
        sound->setEnabled(SoundCheckBox->isChecked());
        notify->setChecked(account.Notify);
        auto* row = new QHBoxLayout;
        row->addWidget(sound);
        row->addWidget(notify);
        row->addStretch(1);
        // The name as plain text, never markup.
        auto* name = new QLabel(OneLine(account.Name.isEmpty() ? account.SeenKey() : account.Name));
        name->setTextFormat(Qt::PlainText);
        m_watchedLayout->addRow(name, row);
        // Index i of m_watchedBoxes pairs with Accounts[i]; SetControls and ApplySettingsWindow
        // rely on this.
        m_watchedBoxes.append(qMakePair(sound, notify));
    }
    // The number of rows changes the height, so the fixed size is taken again.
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
    CheckNowItem = TrayPopupMenu->addAction(QStringLiteral("&Check now"));
    DisableItem = TrayPopupMenu->addAction(QStringLiteral("&Disable"));
    DisableItem->setCheckable(true);
    ListItem = TrayPopupMenu->addAction(QStringLiteral("Show &list"));
    SweptMailItem = TrayPopupMenu->addAction(QStringLiteral("S&wept mail..."));
    TrayPopupMenu->addSeparator();
    ExitItem = TrayPopupMenu->addAction(QStringLiteral("&Exit"));
    connect(PropertiesItem, &QAction::triggered, this, [this] { PropertiesItemClick(); });
    connect(CheckNowItem, &QAction::triggered, this, [this] { CheckNowItemClick(); });
    connect(DisableItem, &QAction::triggered, this, [this] { ToggleDisabled(); });
    connect(ListItem, &QAction::triggered, this, [this] { ListItemClick(); });
    // The executable is looked for beside this program, then in ../sweeper, then on PATH. A
    // failure to find it or start it gives the stop message.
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
        // Only a double click opens the settings; other clicks fall to the context menu.
        if (reason == QSystemTrayIcon::DoubleClick)
            PropertiesItemClick();
    });
}

void TCheckerForm::ShowFace()
{
    // The face depends on Disabled as well as the watch's state, so toggling Disabled calls this
    // too.
    AMTrayIcon->setIcon(QIcon(pictures::TrayImage(TrayFace())));
    // The hint quotes account names and servers' replies: never read as markup.
    const QString hint = TrayHint();
    // Hint text that Qt would take as rich text is converted so its markup shows literally.
    AMTrayIcon->setToolTip(Qt::mightBeRichText(hint) ? Qt::convertFromPlainText(hint, Qt::WhiteSpaceNormal) : hint);
    DisableItem->setChecked(CheckerSettings.Disabled);
    // Check now is offered only with at least one watched account.
    CheckNowItem->setEnabled(!CheckerSettings.Accounts.isEmpty());
    AMTrayIcon->show();
}

QByteArray TCheckerForm::TrayFace() const
{
    return Watch->Face(CheckerSettings.Disabled);
}

QString TCheckerForm::TrayHint() const
{
    return Watch->Hint(CheckerSettings.Disabled);
}

void TCheckerForm::SetControls()
{
    // For example, 5,400,000 ms shows as 1 hour and 30 minutes; seconds below a whole minute are
    // not shown.
    HoursEdit->setValue(CheckerSettings.Timer / 3600000);
    MinEdit->setValue((CheckerSettings.Timer % 3600000) / 60000);
    SoundCheckBox->setChecked(CheckerSettings.Sound);
    SoundEdit->setText(QString::fromLocal8Bit(CheckerSettings.SoundFile));
    // setChecked does not emit clicked, so the enabled states are synced by hand.
    SoundCheckBoxClick();
    ShowMLCheckBox->setChecked(CheckerSettings.ShowList);
    // Read from the autostart entry itself, not from CheckerSettings.
    AutostartCheckBox->setChecked(autostart::Enabled(kAutostartEntry));
    // Bounded by both sizes in case the rows and the accounts differ in number.
    for (qsizetype i = 0; i < m_watchedBoxes.size() && i < CheckerSettings.Accounts.size(); ++i) {
        m_watchedBoxes[i].first->setChecked(CheckerSettings.Accounts[i].Sound);
        m_watchedBoxes[i].second->setChecked(CheckerSettings.Accounts[i].Notify);
    }
}

// --- The check

void TCheckerForm::CheckTimerTimer()
{
    // Returns at once: the timer goes on ticking while a slow account's check runs,
    // and each account's check ends on its own.
    Watch->StartChecks();
}

// A check found its list: the list window shows every account's, the new messages in
// bold; a sound and the desktop's notification say what is new in this account.
void TCheckerForm::AnnounceNew(TMailCheck* check)
{
    // The counts are refreshed even when nothing is fresh, as a check can also remove messages.
    ShowCounts();
    if (check->FreshNumbers().isEmpty())
        return; // everything waiting was announced before
    if (!MessagesForm->isVisible())
        MessagesForm->show(); // shown for the user, not yet looked at by the user
    // Scrolls the list to this account's first new message.
    MessagesForm->ShowRow(Watch->FirstNewRow(check));
    const TWatchedAccount& account = check->Account();
    // Three conditions must all hold: the global sound, the account's own sound, and a file to
    // play.
    if (CheckerSettings.Sound && account.Sound && !CheckerSettings.SoundFile.isEmpty())
        m_services.sound->PlayFile(QString::fromLocal8Bit(CheckerSettings.SoundFile));
    if (!account.Notify)
        return;
    // The desktop's own notification: how many are new, and the first few of them.
    QStringList lines = check->NewLines();
    // Example: five new lines become the first three plus "...", four lines in all.
    if (lines.size() > 3) {
        lines = lines.mid(0, 3);
        lines << QStringLiteral("...");
    }
    if (Notify)
        Notify(Watch->NewTitle(check), lines.join(QLatin1Char('\n')));
}

// The list window's caption and commands, the tray's face and hint: what waits, what
// of it is new.
void TCheckerForm::ShowCounts()
{
    const int count = Watch->Waiting();
    // Feeds the caption's totals over all accounts; SetListCommands enables the list's commands
    // only while something waits.
    MessagesForm->ShowCount(count, Watch->Fresh(), Watch->ForSweep(), Watch->Unsure());
    MessagesForm->SetListCommands(count != 0);
    ShowFace();
}

// --- Tray commands

void TCheckerForm::ToggleDisabled()
{
    // Re-enabling restarts the timer, which counts a full interval from now; with an interval of 0
    // it stays stopped.
    if (CheckerSettings.Disabled) {
        CheckerSettings.Disabled = false;
        if (CheckerSettings.Timer > 0)
            CheckTimer->start();
    } else {
        CheckerSettings.Disabled = true;
        CheckTimer->stop();
    }
    ShowFace();
    // Only the Disabled flag is written, at once, without touching the other settings.
    WriteDisabled(*m_services.registry, CheckerSettings.Disabled);
}

void TCheckerForm::CheckNowItemClick()
{
    // Every account whose check is not under way, at once; the interval's ticks go on
    // as before. Asked for by the user: also while the checker is disabled.
    Watch->StartChecks();
}

void TCheckerForm::PropertiesItemClick()
{
    // An already visible window is left as it is.
    if (isVisible())
        return;
    showNormal();
    raise();
    activateWindow();
}

void TCheckerForm::ListItemClick()
{
    if (MessagesForm->isVisible()) {
        MessagesForm->close();
    } else {
        MessagesForm->show();
        // Showing the list through this item counts as the user having looked.
        Watch->Looked();
    }
}

void TCheckerForm::ExitItemClick()
{
    close();
}

void TCheckerForm::ReloadCheckerAccount()
{
    ::ReloadCheckerAccount(CheckerSettings, *m_services.registry, m_scrambleKey);
    // Another account, or the same one signed in again: nothing of the old tokens stays.
    WatchAccounts();
    // The rows are rebuilt after the watch so that their order matches the reloaded accounts.
    ShowWatchedAccounts();
    ShowFace();
}

// --- The settings window

void TCheckerForm::SoundCheckBoxClick()
{
    // Also called from SetControls, so the dependent controls follow loaded values as well as
    // clicks.
    const bool on = SoundCheckBox->isChecked();
    SoundEdit->setEnabled(on);
    SoundOpenButton->setEnabled(on);
    SndTestButton->setEnabled(on);
    // An account's own sound plays only while the sound is on.
    for (const auto& [sound, notify] : std::as_const(m_watchedBoxes))
        sound->setEnabled(on);
}

void TCheckerForm::SoundOpenButtonClick()
{
    // With no callback, or a cancelled choice, the path is empty and the edit keeps its text.
    const QString path = m_services.askSoundFile ? m_services.askSoundFile() : QString();
    if (!path.isEmpty())
        SoundEdit->setText(path);
}

void TCheckerForm::SndTestButtonClick()
{
    // Plays what is typed in the edit, not the saved SoundFile.
    if (!SoundEdit->text().isEmpty())
        m_services.sound->PlayFile(SoundEdit->text());
}

void TCheckerForm::ApplySettingsWindow(bool minimising)
{
    if (!minimising)
        hide();
    const int old = CheckerSettings.Timer;
    // Example: 1 hour and 30 minutes give 3,600,000 + 1,800,000 = 5,400,000 ms.
    CheckerSettings.Timer = HoursEdit->value() * 3600000 + MinEdit->value() * 60000;
    HoursEdit->setValue(CheckerSettings.Timer / 3600000);
    MinEdit->setValue((CheckerSettings.Timer % 3600000) / 60000);
    CheckerSettings.Sound = SoundCheckBox->isChecked();
    CheckerSettings.SoundFile = SoundEdit->text().toLocal8Bit();
    CheckerSettings.ShowList = ShowMLCheckBox->isChecked();
    for (qsizetype i = 0; i < m_watchedBoxes.size() && i < CheckerSettings.Accounts.size(); ++i) {
        TWatchedAccount& account = CheckerSettings.Accounts[i];
        account.Sound = m_watchedBoxes[i].first->isChecked();
        account.Notify = m_watchedBoxes[i].second->isChecked();
        // Running checks whose account matches by Name and SeenKey take the new options without a
        // rebuild of the watch.
        for (TMailCheck* check : Watch->Checks()) {
            if (check->Account().Name == account.Name && check->Account().SeenKey() == account.SeenKey())
                check->SetOptions(account.Sound, account.Notify);
        }
    }
    SaveAccountOptions(CheckerSettings, *m_services.registry);
    // The entry is written only when the box differs from what is on disk; a failed write names
    // the entry's path.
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
    // Saved with the list window, whose state is stored too.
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
    // SetControls drops the edits by refilling the widgets from CheckerSettings.
    hide();
    SetControls();
}

void TCheckerForm::keyPressEvent(QKeyEvent* event)
{
    // As in a dialog: Return presses the focused button, else OK; Escape cancels.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused Cancel or Help button gets the key. With focus in a spin box or an edit,
        // Return means OK.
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
    // Minimising is undone at once: the window is never left minimised, and minimising acts like
    // OK.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        // Deferred to the event loop, so the state change finishes before the window is applied
        // and hidden.
        QTimer::singleShot(0, this, [this] { ApplySettingsWindow(true); });
    }
}

void TCheckerForm::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program, always after saving. A check under
    // way is given up at once: it never deletes anything, and its wait (a stalled
    // handshake, a silent server) would hold the exit up.
    Watch->Cancel();
    // Saves CheckerSettings as they stand; edits in the window that were never applied are not
    // saved.
    SaveCheckerSettings(CheckerSettings, *m_services.registry, *MessagesForm);
    AMTrayIcon->hide();
    MessagesForm->hide();
    event->accept();
    // Optional; set by whoever owns the form.
    if (OnClosed)
        OnClosed();
}

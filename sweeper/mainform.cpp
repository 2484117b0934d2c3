#include "sweeper/serverfolderlist.h"
#include "sweeper/mainform.h"

#include "accounts/accform.h"
#include "accounts/publish.h"
#include "data/screentext.h"
#include "data/sweptbin.h"
#include "data/tablemodel.h"
#include "data/widgets/messagegrid.h"
#include "platform/eventloop.h"
#include "platform/registry.h"
#include "platform/widgets/helpviewer.h"
#include "platform/widgets/windowplacement.h"
#include "resources/pictures.h"
#include "sweeper/aboutform.h"
#include "sweeper/filterform.h"
#include "sweeper/learningtexts.h"
#include "sweeper/markdelegate.h"
#include "sweeper/propform.h"
#include "sweeper/savedfilters.h"
#include "sweeper/statepanel.h"
#include "sweeper/sweptmailform.h"
#include "sweeper/viewmsgform.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

namespace {

// The grid's columns: the mark, the six data columns of the settings, Spam (the learned
// filter's score) and Why (the rule that marked the message, no field of the table).
struct GridColumn {
    const char* field;
    const char* title;
};
constexpr GridColumn kColumns[11] = {
    {"Deleted", " "},     {"MM_Number", "N"},    {"MM_From", "From"},         {"MM_Subj", "Subject"},
    {"MM_Bytes", "Size"}, {"MM_DT", "Received"}, {"MM_Priority", "Priority"}, {"MM_Spam", "Spam"},
    {"", "Why"},          {"MM_Account", "Account"}, {"MM_Read", "Read"},
};
constexpr int kSpamColumn = 7;
constexpr int kWhyColumn = 8;
constexpr int kAccountColumn = 9; // shown while the list holds rows of several accounts
constexpr int kReadColumn = 10;   // read already on another device (IMAP)
constexpr int kSubjectColumn = 3;
constexpr int kFromColumn = 2;

} // namespace

bool TMainForm::RowDrawnBold(int row, bool selected) const
{
    if (MemoryData->IsEmpty() || !Settings.Highlight || selected || Controller->OfflineMode() || row >= MemoryData->RecordCount())
        return false;
    return MemoryData->BooleanAt(row, MemoryData->FieldNo("Deleted"));
}


TMainForm::TMainForm(const Services& services, QWidget* parent)
    : QMainWindow(parent), m_services(services)
{
    // 1. The window and its components, both tables open and empty.
    setWindowTitle(QStringLiteral("Quarrow"));
    setWindowIcon(pictures::ProgramIcon());
    resize(728, 400);
    Controller = new TSessionController(m_services, Settings, this);
    MainLayout = std::make_unique<TMainLayout>(*this);
    MemoryData = Controller->Messages();
    AccTable = &Controller->Accounts().Table();
    BuildCommands();
    BuildCentre();
    BuildStatusBar();
    m_localWork = std::make_unique<TLocalWork>(*Controller, *MailProgressBar, *StatusPanel[3], *StopKey);
    ApplyCommandEvent(TCommandEvent::ProgramStart);
    setTabOrder(AccViewCombo, MailMemoryGrid);
    setTabOrder(MailMemoryGrid, HeaderDBMemo);
    ViewMsgForm = new TViewMsgForm(*m_services.dialogs, this);
    BindController();
    SplTimer = new QTimer(this);
    SplTimer->setObjectName(QStringLiteral("SplTimer"));
    SplTimer->setInterval(1700);
    connect(SplTimer, &QTimer::timeout, this, [this] { SplTimerTimer(); });

    // 2.-4. Flags and settings at their defaults; hints go to panel 3 (event()).
    // 5. Accounts, the default one current.
    Controller->Accounts().LoadFile();
    AccViewCombo->FillAccountBox();
    // The selector follows the current row.
    AccTable->AfterScroll = [this] {
        AccViewCombo->ShowCurrentAccount();
        if (AccountsDialogOpen && AccForm)
            AccForm->AccTableAfterScroll();
    };
    // The designed look, kept when the settings stop before their apply points.
    MainLayout->ApplyImageSets(TSettings{});
    // 6.-8. Settings, applied to the window.
    LoadSettings(Settings, *m_services.registry, *MainLayout, *m_services.dialogs);
    // The list shows the columns the preferences name, whatever the load reached.
    MainLayout->ApplyColumnSet(Settings);
    // The checker judges with the filters applied after each fill, as stored now.
    PublishAfterFillFilters(Settings, *m_services.registry);
    // The swept-mail bin lets go of what is older than its days.
    if (Settings.SweptDays > 0)
        TSweptBin(Controller->SweptFolder()).Purge(Settings.SweptDays);
    if (!MainLayout->Applied()) {
        // The designed look (a first run): a list of at least 420 pixels that shows
        // every column whole.
        int needed = 2 * MailMemoryGrid->frameWidth() + MailMemoryGrid->verticalScrollBar()->sizeHint().width();
        for (int column = 0; column < 7; ++column)
            needed += MailMemoryGrid->isColumnHidden(column) ? 0 : MailMemoryGrid->columnWidth(column);
        const int list = std::max(420, needed);
        if (width() < list + 150)
            resize(list + 150, height());
        MainSplitter->setSizes({list, std::max(1, width() - list)});
    }
    // 9. The sort order stored.
    MailMemoryGrid->ShowSorting(Settings.Sorting);
    // 10. The mark pictures.
    static_cast<TMarkDelegate*>(MailMemoryGrid->itemDelegate())->LoadMarks();
}

TMainForm::~TMainForm() = default;

void TMainForm::ShowAccountColumn()
{
    MailMemoryGrid->setColumnHidden(kAccountColumn, !m_listOfAccounts || !Settings.ShowAccount);
}

void TMainForm::BuildCentre()
{
    MainSplitter = new QSplitter(Qt::Horizontal);
    MainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    QList<TTableModel::Column> columns;
    for (const GridColumn& c : kColumns)
        columns.append({c.field, QString::fromLatin1(c.title)});
    columns[0].AccessibleTrue = QStringLiteral("marked for deletion");
    columns[0].AccessibleFalse = QStringLiteral("not marked");
    columns[kWhyColumn].Text = [this](int row) { return Controller->MarkReason(row); };
    MailMemoryGrid = new TMessageGrid(*MemoryData, columns, 1);
    MemoryModel = MailMemoryGrid->Model();
    auto* delegate = new TMarkDelegate(this);
    delegate->SpamColumn = kSpamColumn;
    MailMemoryGrid->setItemDelegate(delegate);
    MailMemoryGrid->horizontalHeader()->setMinimumSectionSize(16);
    MailMemoryGrid->setColumnWidth(0, 17);
    for (int c = 1; c <= 6; ++c)
        MailMemoryGrid->setColumnWidth(c, Settings.GridSizes[size_t(c - 1)]);
    MailMemoryGrid->setColumnWidth(kWhyColumn, Settings.WhyWidth);
    MailMemoryGrid->setColumnHidden(kWhyColumn, !Settings.ShowWhy);
    MailMemoryGrid->setColumnWidth(kSpamColumn, Settings.SpamWidth);
    MailMemoryGrid->setColumnHidden(kSpamColumn, !Settings.ShowSpam);
    MailMemoryGrid->setColumnWidth(kAccountColumn, Settings.AccountWidth);
    MailMemoryGrid->setColumnHidden(kAccountColumn, true);
    MailMemoryGrid->setColumnWidth(kReadColumn, 44);
    MailMemoryGrid->setColumnHidden(kReadColumn, !Settings.ShowRead);
    // The subject (or, without it, the sender) takes the list's spare width.
    MailMemoryGrid->SetFillColumns({kSubjectColumn, kFromColumn});
    connect(MailMemoryGrid, &TMessageGrid::PopupRequested, this, [this](const QPoint& at) { GridPopupMenu->popup(at); });
    connect(MailMemoryGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { Guarded([&] { MailMemoryGridTitleClick(column); }); });
    connect(MailMemoryGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (m_syncingCursor || !current.isValid())
                    return;
                m_syncingCursor = true;
                MemoryData->SetRecNo(current.row() + 1);
                m_syncingCursor = false;
            });
    connect(MailMemoryGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { MemoryDataAfterScroll(); });
    MemoryData->AfterScroll = [this] {
        // During a fill or a sweep the rules below change nothing (Busy), and the
        // list and header pane are brought up to date when it ends.
        if (Controller->Busy())
            return;
        if (!m_syncingCursor && MemoryData->RecNo() > 0) {
            m_syncingCursor = true;
            MailMemoryGrid->selectionModel()->setCurrentIndex(MemoryModel->index(MemoryData->RecNo() - 1, 1),
                                                             QItemSelectionModel::NoUpdate);
            m_syncingCursor = false;
        }
        ShowHeaderOfCurrentRow();
        MemoryDataAfterScroll();
    };
    connect(MemoryModel, &QAbstractItemModel::modelReset, this, [this] { ShowHeaderOfCurrentRow(); });

    HeaderDBMemo = new THeaderPane;
    MainSplitter->addWidget(MailMemoryGrid);
    MainSplitter->addWidget(HeaderDBMemo);
    // The list takes the window's extra room: its columns are what the user reads.
    MainSplitter->setStretchFactor(0, 1);
    MainSplitter->setStretchFactor(1, 0);
    MainSplitter->setSizes({420, 280}); // as designed, until the settings say otherwise
    connect(MainSplitter, &QSplitter::splitterMoved, this, [this] { MainLayout->SplitMoved(); });
    MailMemoryGrid->setAccessibleName(QStringLiteral("Messages"));
    MailMemoryGrid->setAccessibleDescription(
        QStringLiteral("The messages waiting on the server; marked ones are deleted by a sweep"));
    // Tab goes from control to control; the arrow keys move within the list.
    MailMemoryGrid->setTabKeyNavigation(false);
    // In the list the Delete key marks and Insert unmarks, besides Ctrl+D and Ctrl+U.
    for (auto [key, command] : {std::pair{Qt::Key_Delete, DeleteButton}, std::pair{Qt::Key_Insert, UndeleteButton}}) {
        auto* shortcut = new QShortcut(QKeySequence(key), MailMemoryGrid);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, command, [command] {
            if (command->isEnabled())
                command->trigger();
        });
    }
    // With fewer than two rows selected the commands act on the current row: the one
    // selected row is always the current row, so what is highlighted is what they act on.
    // A move of the current row by the keys (arrows, Ctrl+Home) selects it; a mouse
    // gesture that leaves one row selected (a Ctrl+click deselecting the other) makes
    // that row current; an empty selection selects the current row again.
    auto* selection = MailMemoryGrid->selectionModel();
    auto keepTogether = [this, selection](bool currentMoved) {
        const QModelIndex current = selection->currentIndex();
        const QModelIndexList rows = selection->selectedRows();
        if (m_syncingSelection || !current.isValid() || rows.size() >= 2
            || (rows.size() == 1 && rows.first().row() == current.row()))
            return;
        m_syncingSelection = true;
        if (rows.isEmpty() || (currentMoved && m_keyNavigation))
            selection->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else
            selection->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
        m_syncingSelection = false;
    };
    connect(selection, &QItemSelectionModel::currentChanged, this, [keepTogether] { keepTogether(true); });
    connect(selection, &QItemSelectionModel::selectionChanged, this, [keepTogether] { keepTogether(false); });
    MailMemoryGrid->installEventFilter(this);
    MailMemoryGrid->viewport()->installEventFilter(this);
    setCentralWidget(MainSplitter);
}

void TMainForm::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("MainStatusBar"));
    bar->setSizeGripEnabled(true);
    auto* panel0 = new QWidget;
    auto* row = new QHBoxLayout(panel0);
    row->setContentsMargins(2, 0, 2, 0);
    StatusPanel[0] = new TStatePanel(QStringLiteral("Disconnected"));
    row->addWidget(StatusPanel[0], 1);
    auto state = [row](QLabel*& label, const char* name) {
        label = new QLabel;
        label->setObjectName(QLatin1String(name));
        label->setPixmap(pictures::StateImage(name));
        label->hide();
        row->addWidget(label);
    };
    state(MailDiscImage, "MailDiscImage");
    state(MailCheckImage, "MailCheckImage");
    state(MailConImage, "MailConImage");
    state(MailOffImage, "MailOffImage");
    MailDiscImage->setAccessibleName(QStringLiteral("Disconnected"));
    MailCheckImage->setAccessibleName(QStringLiteral("Checking the mailbox"));
    MailConImage->setAccessibleName(QStringLiteral("Connected"));
    MailOffImage->setAccessibleName(QStringLiteral("Offline list"));

    MailDiscImage->show();
    // The state panel grows with its text (the accounts that failed); the hint panel
    // gives way first.
    panel0->setMinimumWidth(118);
    bar->addWidget(panel0);
    StatusPanel[1] = new QLabel;
    StatusPanel[1]->setFixedWidth(150);
    bar->addWidget(StatusPanel[1]);
    MailProgressBar = new QProgressBar;
    MailProgressBar->setObjectName(QStringLiteral("MailProgressBar"));
    MailProgressBar->setFixedWidth(70);
    MailProgressBar->setTextVisible(false);
    MailProgressBar->setValue(0);
    bar->addWidget(MailProgressBar);
    StatusPanel[3] = new QLabel;
    StatusPanel[3]->setMinimumWidth(50);
    StatusPanel[3]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(StatusPanel[3], 1);
    // A screen reader reads a label's text as its name: the panels keep their texts
    // as names and say what they are in the description.
    StatusPanel[0]->setAccessibleDescription(QStringLiteral("Connection state"));
    StatusPanel[1]->setAccessibleDescription(QStringLiteral("Message count"));
    StatusPanel[3]->setAccessibleDescription(QStringLiteral("Hint"));
    for (int panel : {0, 1, 3}) {
        StatusPanel[panel]->setObjectName(QStringLiteral("StatusPanel%1").arg(panel));
        StatusPanel[panel]->setTextFormat(Qt::PlainText);
    }
    MailProgressBar->setAccessibleName(QStringLiteral("Progress"));
}

void TMainForm::BindController()
{
    connect(Controller, &TSessionController::StateText, StatusPanel[0], &QLabel::setText);
    connect(Controller, &TSessionController::StateTip, StatusPanel[0], &QLabel::setToolTip);
    connect(Controller, &TSessionController::AccountsShown, this, [this](bool shown) {
        m_listOfAccounts = shown;
        ShowAccountColumn();
    });
    connect(Controller, &TSessionController::CountText, StatusPanel[1], &QLabel::setText);
    connect(Controller, &TSessionController::PictureShown, this, &TMainForm::ShowPicture);
    connect(Controller, &TSessionController::Progress, this, &TMainForm::ShowProgress);
    connect(Controller, &TSessionController::CommandsChanged, this, &TMainForm::ApplyCommandEvent);
    connect(Controller, &TSessionController::FillBegins, MemoryModel, &TTableModel::BeginBatch);
    connect(Controller, &TSessionController::FillShows, MemoryModel, &TTableModel::FlushBatch);
    connect(Controller, &TSessionController::FillEnds, MemoryModel, &TTableModel::EndBatch);
    connect(Controller, &TSessionController::ListRedrawn, this, [this] { MailMemoryGrid->viewport()->update(); });
    connect(Controller, &TSessionController::ViewMessage, this, &TMainForm::ShowViewer);
    connect(Controller, &TSessionController::CloseNow, this, &QWidget::close);
    m_services.bus.connect(QString(), QStringLiteral("/org/tarnwick/Quarrow"), QStringLiteral("org.tarnwick.Quarrow"),
                           QLatin1String(kShowSweptMail), this, SLOT(MMSweptMailItemClick()));
    m_services.bus.connect(QString(), QStringLiteral("/org/tarnwick/Quarrow"), QStringLiteral("org.tarnwick.Quarrow"),
                           QLatin1String(ShowWindowMessage), this, SLOT(ShowFromAnotherStart()));
    // Why a rule marked a row: its tool tip.
    MailMemoryGrid->Model()->RowToolTip = [this](int row) { return Controller->MarkReason(row); };
}

// The selector: every account's name, sorted, showing the current account. Reads the
// rows by position, so the current row does not move.
void TMainForm::MMAccItemClick()
{
    AccountsDialogOpen = true;
    {
        TAccForm form(*AccTable, Controller->Accounts().ScrambleKey(), *m_services.dialogs,
                      Controller->Accounts().Secrets(), this);
        AccForm = &form;
        form.FolderLister = [this](const TAccPropForm& shown) {
            return ServerFolderList(shown, *AccTable, Controller->Accounts().ScrambleKey(),
                                    Controller->Accounts().Secrets());
        };
        form.exec();
    }
    AccountsDialogOpen = false;
    Controller->Accounts().SaveEdited();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Whether the list's current row moves by the keys or by the mouse.
    if (event->type() == QEvent::KeyPress)
        m_keyNavigation = true;
    else if (event->type() == QEvent::MouseButtonPress)
        m_keyNavigation = false;
    return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::event(QEvent* event)
{
    // The hint of whatever is under the mouse goes to panel 3.
    if (event->type() == QEvent::StatusTip) {
        StatusPanel[3]->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::Say(const QString& text, IUserDialogs::Icon icon)
{
    m_services.dialogs->Message(text, QStringLiteral("Quarrow"), icon, IUserDialogs::Buttons::Ok);
}

void TMainForm::ShowPicture(TSessionPicture picture)
{
    QLabel* const images[] = {nullptr, MailDiscImage, MailCheckImage, MailConImage, MailOffImage};
    for (QLabel* label : images)
        if (label)
            label->setVisible(label == images[int(picture)]);
}

void TMainForm::ShowProgress(int value, int maximum, bool shown)
{
    MailProgressBar->setMaximum(std::max(maximum, 1));
    MailProgressBar->setValue(value);
    MailProgressBar->setTextVisible(shown);
}

void TMainForm::SetCodepageCommand(bool on)
{
    CPButton->setEnabled(on);
    MMCodepageItem->setEnabled(on);
}

// One row of the command-state table, as the current flags and settings resolve it.
void TMainForm::ApplyCommandEvent(TCommandEvent event)
{
    const TCommandChanges changes = CommandChanges(event, Controller->OfflineMode(), Settings.SwitchClient);
    QAction* const commands[kCommandCount] = {
        OpenButton,   SaveButton,    ConnectButton, DisconnectButton,  OfflineButton, DeleteButton,
        UndeleteButton, ViewMsgButton, ReplyButton,   RefreshButton,     SweepButton,   SRButton,
        ApplyFilterButton, CPButton, MMSelectAllItem, MMEmailClientItem};
    for (int command = 0; command < kCommandCount; ++command) {
        const std::optional<bool> on = changes[size_t(command)];
        if (!on)
            continue;
        if (TCommand(command) == TCommand::Codepage)
            SetCodepageCommand(*on); // the toolbar's button and the Message menu's item
        else
            commands[command]->setEnabled(*on);
    }
}

void TMainForm::ShowHeaderOfCurrentRow()
{
    const QByteArray header = MemoryData->RecNo() > 0 ? MemoryData->FieldByName("MM_Header").AsString() : QByteArray();
    HeaderDBMemo->ShowHeader(header);
}

QList<TBookmark> TMainForm::SelectedRows() const
{
    return MailMemoryGrid->SelectedRows();
}

QList<TBookmark> TMainForm::SelectedOrCurrentRows() const
{
    const QList<TBookmark> rows = SelectedRows();
    return rows.size() < 2 ? QList<TBookmark>{MemoryData->GetBookmark()} : rows;
}

void TMainForm::MMOfflinebrowsingItemClick()
{
    Settings.Offline = !Settings.Offline;
    MMOfflinebrowsingItem->setChecked(Settings.Offline);
}

void TMainForm::MMBreakRCItemClick()
{
    Settings.BreakRC = !Settings.BreakRC;
    MMBreakRCItem->setChecked(Settings.BreakRC);
}

// --- Marking and sweeping

void TMainForm::MarkRows(bool deleted)
{
    if (MemoryData->IsEmpty())
        return;
    const QList<TBookmark> selected = SelectedRows();
    QList<TBookmark> kept; // unmarked by the user's hand: taught as not spam
    auto mark = [&] {
        if (!deleted && MemoryData->FieldByName("Deleted").AsBoolean())
            kept << MemoryData->GetBookmark();
        MemoryData->Edit();
        MemoryData->FieldByName("Deleted").SetAsBoolean(deleted);
        if (MemoryData->State() != TDataSetState::dsBrowse)
            MemoryData->Post();
        Controller->UserMarked(MemoryData->FieldByName("MM_Number").AsInteger());
    };
    if (selected.size() > 1) {
        for (const TBookmark& row : selected) {
            if (!MemoryData->BookmarkValid(row))
                continue;
            MemoryData->GotoBookmark(row);
            mark();
        }
        Controller->KeptRows(kept);
        return;
    }
    mark();
    Controller->KeptRows(kept);
    DeleteButton->setEnabled(!deleted);
    UndeleteButton->setEnabled(deleted);
}

void TMainForm::DeleteButtonClick()
{
    MarkRows(true);
}

void TMainForm::UndeleteButtonClick()
{
    MarkRows(false);
}

void TMainForm::MMSelectAllItemClick()
{
    MailMemoryGrid->selectAll();
}

void TMainForm::MemoryDataAfterScroll()
{
    const bool several = SelectedRows().size() > 1;
    if (Controller->Connected() && !Controller->Busy()) {
        if (several) {
            ViewMsgButton->setEnabled(false);
            DeleteButton->setEnabled(true);
            UndeleteButton->setEnabled(true);
            MailMemoryGrid->ShowCodePageChecks(MMCPWinItem, MMCPKOIItem);
        } else if (MemoryData->RecNo() > 0) {
            const bool deleted = MemoryData->FieldByName("Deleted").AsBoolean();
            ViewMsgButton->setEnabled(true);
            DeleteButton->setEnabled(!deleted);
            UndeleteButton->setEnabled(deleted);
            MailMemoryGrid->ShowCodePageChecks(MMCPWinItem, MMCPKOIItem);
        }
    } else if (Controller->OfflineMode()) {
        MailMemoryGrid->ShowCodePageChecks(MMCPWinItem, MMCPKOIItem);
    }
}

void TMainForm::GridPopupMenuPopup()
{
    const bool rows = !MemoryData->IsEmpty();
    const bool several = SelectedRows().size() > 1;
    GPReplyItem->setEnabled(rows && !Controller->Busy());
    const QList<QAction*> eight{GPSelectAllItem, GPDeleteItem, GPUndeleteItem, GPCodepageItem,
                                GPSweepItem,     GPSRItem,     GPViewItem,     GPRefreshItem};
    if (Controller->Connected() && !Controller->Busy()) {
        if (!rows) {
            for (QAction* a : eight)
                a->setEnabled(false);
            return;
        }
        for (QAction* a : {GPCodepageItem, GPSweepItem, GPSRItem, GPSelectAllItem, GPRefreshItem})
            a->setEnabled(true);
        if (several) {
            GPDeleteItem->setEnabled(true);
            GPUndeleteItem->setEnabled(true);
            GPViewItem->setEnabled(false);
        } else {
            const bool deleted = MemoryData->FieldByName("Deleted").AsBoolean();
            GPDeleteItem->setEnabled(!deleted);
            GPUndeleteItem->setEnabled(deleted);
            GPViewItem->setEnabled(true);
        }
        MailMemoryGrid->ShowCodePageChecks(CPWinGridItem, CPKOIGridItem);
    } else if (!Controller->OfflineMode()) {
        for (QAction* a : eight)
            a->setEnabled(false);
    } else {
        GPCodepageItem->setEnabled(rows);
        GPSelectAllItem->setEnabled(rows);
        for (QAction* a : {GPDeleteItem, GPUndeleteItem, GPSweepItem, GPSRItem, GPViewItem, GPRefreshItem})
            a->setEnabled(false);
        MailMemoryGrid->ShowCodePageChecks(CPWinGridItem, CPKOIGridItem);
    }
}

// The radio items show the row's code page from now on.
void TMainForm::CPWinItemClick()
{
    MailMemoryGrid->SwitchCodePage(false);
    MemoryDataAfterScroll();
}

void TMainForm::CPKOIItemClick()
{
    MailMemoryGrid->SwitchCodePage(true);
    MemoryDataAfterScroll();
}

// --- Viewing, offline lists, reply

// The viewer shows the message the controller retrieved; after a failure (told
// already) it keeps its previous text.
void TMainForm::ShowViewer(const TMailMessage* message, bool koi)
{
    if (message)
        ViewMsgForm->ShowMessage(*message, koi);
    // In front and wholly on the screen, beside a maximised main window too.
    ShowInFront(ViewMsgForm, this);
}

// --- Filter, preferences, about

void TMainForm::MMSweptMailItemClick()
{
    if (!SweptMailForm) {
        SweptMailForm = new TSweptMailForm(TSweptBin(Controller->SweptFolder()), *m_services.dialogs,
                                           [this](const QString& path) { Controller->ViewStoredMessage(path); }, this);
    }
    SweptMailForm->show();
    SweptMailForm->raise();
    SweptMailForm->activateWindow();
}

void TMainForm::MMDefFilterItemClick()
{
    TFilterForm form(*m_services.dialogs, this);
    ModalDialog = &form;
    form.Fill(Settings);
    if (form.exec() != QDialog::Accepted)
        return;
    form.Store(Settings);
    SaveSettings(Settings, *m_services.registry, *MainLayout);
    PublishAfterFillFilters(Settings, *m_services.registry);
}

// The rows are judged in slices with the event loop between them, as local work.
void TMainForm::ApplyFilterButtonClick()
{
    // Every filter that is on, the friends and the blocklist; the blocklist leaves the
    // user's own marks as they are.
    TFilterRun run(*MemoryData, SavedFilters(Settings), false, &Controller->Rules(), Controller->UserMarks());
    if (!run.Active() || Controller->CommandRunning())
        return;
    m_localWork->Begin();
    bool canceled = false;
    while (!run.Step(*MemoryData, 50)) {
        if (!m_localWork->Step(QStringLiteral("Applying the filter (Esc stops it)"), run.Judged(), run.Total())) {
            canceled = true;
            break;
        }
    }
    m_localWork->End();
    if (!canceled)
        Guarded([&] { run.Finish(*MemoryData, &Controller->Reasons()); });
    MailMemoryGrid->viewport()->update();
    MemoryDataAfterScroll(); // the current row's Delete and Undelete follow its mark
    if (!canceled && run.OverBudget() > 0)
        Say(QStringLiteral("The %1 pattern of the filter needs too much work on %2 message(s): they were left as "
                           "they were. A simpler pattern (without nested repeats such as (a+)+) can judge them.")
                .arg(run.OverBudgetCriteria().join(QStringLiteral(" and ")))
                .arg(run.OverBudget()),
            IUserDialogs::Icon::Warning);
    Controller->EndHeldWork();
}

void TMainForm::MMLayoutItemClick()
{
    TPropForm form(Settings, *m_services.dialogs, *m_services.sound, this);
    ModalDialog = &form;
    TSpamFilter& learned = Controller->LearnedFilter();
    form.ShowLearned(Controller->LearnedSettings(), [&learned](double spamCut) { return learned.Summary(spamCut); });
    if (form.exec() != QDialog::Accepted)
        return;
    if (form.ForgetChosen())
        Controller->ForgetLearned();
    const TLearnedSettings chosen = form.Learned();
    TLearnedSettings& current = Controller->LearnedSettings();
    if (!SameLearnedSettings(chosen, current)) {
        current = chosen;
        Controller->LearnedSettingsChanged();
    }
    // Applied in this order; images and layout only when they changed.
    if (form.GBCheckBox->isChecked() != Settings.GrayedButtons || form.B256CheckBox->isChecked() != Settings.HighColors) {
        Settings.GrayedButtons = form.GBCheckBox->isChecked();
        Settings.HighColors = form.B256CheckBox->isChecked();
        MainLayout->ApplyImageSets(Settings);
    }
    bool* show[10] = {&Settings.ShowNumber,   &Settings.ShowFrom, &Settings.ShowSubject, &Settings.ShowSize,
                      &Settings.ShowDate,     &Settings.ShowPriority, &Settings.ShowSpam, &Settings.ShowWhy,
                      &Settings.ShowAccount, &Settings.ShowRead};
    for (int i = 0; i < 10; ++i)
        *show[i] = form.ColCheckListBox->item(i)->checkState() == Qt::Checked;
    for (int i = 0; i < 8; ++i)
        MailMemoryGrid->setColumnHidden(i + 1, !*show[i]);
    ShowAccountColumn();
    MailMemoryGrid->setColumnHidden(kReadColumn, !Settings.ShowRead);
    Settings.ConnectSound = form.Connect.SoundEdit->text().toLocal8Bit();
    Settings.SweepSound = form.Sweep.SoundEdit->text().toLocal8Bit();
    Settings.UseConnectSound = form.Connect.UseCheckBox->isChecked();
    Settings.UseSweepSound = form.Sweep.UseCheckBox->isChecked();
    Settings.ConnectPredefined = form.Connect.PredefRadioButton->isChecked();
    Settings.SweepPredefined = form.Sweep.PredefRadioButton->isChecked();
    Settings.ConnectPredefinedIndex = form.Connect.SndComboBox->currentIndex();
    Settings.SweepPredefinedIndex = form.Sweep.SndComboBox->currentIndex();
    Settings.Splash = form.ShowSplashCheckBox->isChecked();
    // Seconds as stored; a value the minutes cannot show stays unless it was changed.
    if (form.KeepAliveEdit->value() != (Settings.KeepAlive + 59) / 60) {
        Settings.KeepAlive = form.KeepAliveEdit->value() * 60;
        Controller->KeepAliveChanged();
    }
    if (form.HiCheckBox->isChecked() != Settings.Highlight) {
        Settings.Highlight = form.HiCheckBox->isChecked();
        MailMemoryGrid->viewport()->update();
    }
    if ((Settings.Layout == 0 && form.Layout1RadioButton->isChecked())
        || (Settings.Layout == 1 && form.Layout0RadioButton->isChecked()))
        MainLayout->ChangeLayout(form.Layout1RadioButton->isChecked() ? 1 : 0);
    Settings.BreakRC = form.BreakRCCheckBox->isChecked();
    Settings.Offline = form.OfflineCheckBox->isChecked();
    MainLayout->SetMenuChecks(Settings.Offline, Settings.BreakRC);
    Settings.ConfirmDelete = form.ConfirmCheckBox->isChecked();
    Settings.ConfirmClient = form.ClientConfirmCheckBox->isChecked();
    Settings.SwitchClient = form.SwitchClientCheckBox->isChecked();
    Settings.KeepSwept = form.KeepSweptCheckBox->isChecked();
    Settings.SweptDays = form.SweptDaysEdit->value();
    Settings.SweptMaxMB = form.SweptMaxEdit->value();
    const QString folder = form.SelectedFolder();
    if (!folder.isEmpty())
        Settings.AttachFolder = QFile::encodeName(folder);
    MainLayout->SetAttachFilePath(Settings.AttachFolder);
    SaveSettings(Settings, *m_services.registry, *MainLayout);
}

void TMainForm::MMAboutItemClick()
{
    TAboutForm form(this);
    ModalDialog = &form;
    form.exec();
}

// --- The grid

void TMainForm::MailMemoryGridTitleClick(int column)
{
    if (const int sortCode = MailMemoryGrid->SortByTitle(column); sortCode >= 0)
        Settings.Sorting = sortCode;
}

// --- Start and close

void TMainForm::StartSplashTimer(QWidget* splash)
{
    m_splash = splash;
    if (Settings.Splash)
        SplTimer->start();
}

void TMainForm::SplTimerTimer()
{
    if (Settings.Splash && m_splash) {
        m_splash->close();
        m_splash->deleteLater();
        m_splash = nullptr;
    }
    SplTimer->stop();
}

void TMainForm::MMContItemClick()
{
    help::ShowContents();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        MainLayout->WindowShown();
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (MainLayout)
        MainLayout->WindowResized();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // While a server command runs, the close waits for it to stop after the reply in
    // flight (a fill or a sweep at its next message); then the session ends with
    // QUIT and nothing is sent after it.
    if (!Controller->AskClose()) {
        event->ignore();
        return;
    }
    Controller->EndSession();
    SaveSettings(Settings, *m_services.registry, *MainLayout);
    ViewMsgForm->hide(); // the run ends with the main window
    static_cast<TMarkDelegate*>(MailMemoryGrid->itemDelegate())->FreeMarks();
    event->accept();
}

TMailbox* TMainForm::MailChecker() const
{
    return Controller->Session();
}

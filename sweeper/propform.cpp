/*
 * Builds the Preferences dialog as seven tabs. Fill sets every control from a TSettings, and
 * Learned reads the learning choices back. The Learning page depends on a caller-supplied summary
 * function that ShowLearned stores with the learned settings. ShowCuts then recomputes the
 * automatic cuts, the unsure cut's ceiling and the explaining texts whenever a cut or its
 * Automatic box changes. The column list keeps its Show and Hide buttons in step with the current
 * item through ColCheckListBoxClickCheck. Each sound group enables its controls from its Use box.
 */
#include "sweeper/propform.h"

#include "data/screentext.h"
#include "platform/sound.h"
#include "platform/widgets/headings.h"
#include "platform/widgets/helpviewer.h"
#include "resources/pictures.h"
#include "sweeper/learningtexts.h"
#include "sweeper/maindialogs.h"
#include "sweeper/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Ten column names in list order; Fill's show array uses the same order, so item i pairs a name
// with its setting.
const char* const kColumnNames[10] = {"Number",   "From", "Subject", "Size",   "Received",
                                     "Priority", "Spam", "Why",     "Account", "Read"};
// The combo box lists these in this order, so a stored index 0 to 4 selects one; the test passes
// the current index to PredefinedBeep.
const char* const kSoundNames[5] = {"Default", "Asterisk", "Exclamation", "Stop", "Question"};

// Every page gets a vertical layout owned by the page, into which its headed groups and widgets
// are stacked.
QVBoxLayout* PageLayout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    return layout;
}

} // namespace

TPropForm::TPropForm(const TSettings& settings, IMainDialogs& dialogs, ISoundPlayer& sound, QWidget* owner)
    : QDialog(owner), m_dialogs(dialogs), m_sound(sound)
{
    setWindowTitle(QStringLiteral("Preferences"));
    // A fixed-size dialog with a title, system menu and close button; no minimize or maximize
    // hints are given.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    auto* columns = new QHBoxLayout(this);
    PropPageControl = new QTabWidget;
    PropPageControl->setObjectName(QStringLiteral("PropPageControl"));
    PropPageControl->setUsesScrollButtons(false); // every tab in view
    PropPageControl->addTab(GenericPage(), QStringLiteral("Generic"));
    PropPageControl->addTab(InterfacePage(), QStringLiteral("Interface"));
    PropPageControl->addTab(ListPage(), QStringLiteral("Messages list"));
    PropPageControl->addTab(SoundPage(), QStringLiteral("Sound"));
    PropPageControl->addTab(AttachPage(), QStringLiteral("Attachments folder"));
    PropPageControl->addTab(SweptPage(), QStringLiteral("Swept mail"));
    PropPageControl->addTab(LearningPage(), QStringLiteral("Learning"));
    columns->addWidget(PropPageControl, 1);
    AddOkCancelHelp(columns, OKButton, CancelButton, HelpButton, 18);
    // The Learning page has a topic of its own.
    disconnect(HelpButton, &QPushButton::clicked, nullptr, nullptr);
    // The topic is chosen at click time, so switching tabs changes it without reconnecting the
    // button.
    connect(HelpButton, &QPushButton::clicked, this, [this] { help::ShowTopic(HelpTopic()); });
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Fill runs only after every page exists, since it sets controls on all of them.
    Fill(settings);
    PropPageControl->setCurrentIndex(0);
}

int TPropForm::HelpTopic() const
{
    // Compares the current page's object name with the one LearningPage sets; renaming either
    // makes the Learning page fall back to the other topic.
    return PropPageControl->currentWidget()->objectName() == QLatin1String("LearningPage") ? 19 : 18;
}

QWidget* TPropForm::GenericPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("GenericTabSheet"));
    QVBoxLayout* layout = PageLayout(page);
    QFormLayout* connection = AddHeadedGroup(layout, QStringLiteral("Connection"), QStyle::SP_DriveNetIcon, this);
    BreakRCCheckBox = new QCheckBox(QStringLiteral("&Break remote connection"));
    OfflineCheckBox = new QCheckBox(QStringLiteral("&Offline browsing"));
    connection->addRow(BreakRCCheckBox);
    connection->addRow(OfflineCheckBox);
    QFormLayout* prompts = AddHeadedGroup(layout, QStringLiteral("Prompts"), QStyle::SP_MessageBoxQuestion, this);
    ConfirmCheckBox = new QCheckBox(QStringLiteral("&Sweep confirmation"));
    ClientConfirmCheckBox = new QCheckBox(QStringLiteral("Switch to &E-mail client confirmation"));
    prompts->addRow(ConfirmCheckBox);
    prompts->addRow(ClientConfirmCheckBox);
    QFormLayout* misc = AddHeadedGroup(layout, QStringLiteral("Miscellaneous"), QStyle::SP_FileDialogDetailedView, this);
    SwitchClientCheckBox = new QCheckBox(QStringLiteral("Switch to E-mail &client"));
    ShowSplashCheckBox = new QCheckBox(QStringLiteral("Show splash s&creen"));
    misc->addRow(SwitchClientCheckBox);
    misc->addRow(ShowSplashCheckBox);
    // Beyond the designed options: how often an idle session is kept open.
    KeepAliveEdit = new QSpinBox;
    // 0 to 60 minutes, with 0 shown as never; Fill converts the stored value to whole minutes,
    // rounding up.
    KeepAliveEdit->setRange(0, 60);
    KeepAliveEdit->setSuffix(QStringLiteral(" min."));
    KeepAliveEdit->setSpecialValueText(QStringLiteral("never"));
    KeepAliveEdit->setToolTip(QStringLiteral("Send a NOOP to an idle server this often, so that it does not end the "
                                             "session while you mark messages"));
    misc->addRow(QStringLiteral("&Keep the connection alive every"), KeepAliveEdit);
    layout->addStretch(1);
    return page;
}

QWidget* TPropForm::InterfacePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("InterfaceSheet"));
    QVBoxLayout* layout = PageLayout(page);
    QFormLayout* layoutGroup = AddHeadedGroup(layout, QStringLiteral("Layout"), QStyle::SP_TitleBarNormalButton, this);
    Layout0RadioButton = new QRadioButton(QStringLiteral("&Vertical layout"));
    Layout1RadioButton = new QRadioButton(QStringLiteral("&Horizontal layout"));
    auto* label0 = new QLabel(QStringLiteral("Show header viewer from the right of the\nmessages list."));
    auto* label1 = new QLabel(QStringLiteral("Show header viewer below the messages\nlist."));
    for (QLabel* label : {label0, label1}) {
        // Both explaining labels get 90 % of their font size and a 22-pixel indent under their
        // radio buttons.
        QFont small = label->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        label->setFont(small);
        label->setIndent(22);
    }
    layoutGroup->addRow(Layout0RadioButton);
    layoutGroup->addRow(label0);
    layoutGroup->addRow(Layout1RadioButton);
    layoutGroup->addRow(label1);
    QFormLayout* toolbar = AddHeadedGroup(layout, QStringLiteral("Toolbar"), QStyle::SP_ToolBarHorizontalExtensionButton, this);
    GBCheckBox = new QCheckBox(QStringLiteral("&Grayed buttons"));
    B256CheckBox = new QCheckBox(QStringLiteral("&Use high color buttons"));
    toolbar->addRow(GBCheckBox);
    toolbar->addRow(B256CheckBox);
    layout->addStretch(1);
    return page;
}

// A list that reports mouse presses and released keys, as the column list's rule needs.
class TColumnList : public QListWidget {
public:
    // Each override calls the base handler first, so the callback sees the new current item and
    // check state.
    explicit TColumnList(std::function<void()> changed) : m_changed(std::move(changed)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        QListWidget::mousePressEvent(event);
        m_changed();
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        QListWidget::keyReleaseEvent(event);
        m_changed();
    }

private:
    std::function<void()> m_changed;
};

QWidget* TPropForm::ListPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ListTabSheet"));
    QVBoxLayout* layout = PageLayout(page);
    QFormLayout* columnsGroup = AddHeadedGroup(layout, QStringLiteral("Columns"), QStyle::SP_FileDialogListView, this);
    // Besides the signals connected below, presses and key releases are reported. A click on the
    // row already current changes no current row, yet still updates the buttons.
    ColCheckListBox = new TColumnList([this] { ColCheckListBoxClickCheck(); });
    ColCheckListBox->setObjectName(QStringLiteral("ColCheckListBox"));
    for (const char* name : kColumnNames) {
        auto* item = new QListWidgetItem(QLatin1String(name), ColCheckListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Rows are 17 pixels high, and the fixed height below is 10 * 17 + 6 = 176 pixels, sized
        // to hold all ten rows.
        item->setSizeHint(QSize(0, 17));
    }
    ColCheckListBox->setFixedHeight(int(std::size(kColumnNames)) * 17 + 6);
    ShowButton = new QPushButton(QStringLiteral("Show"));
    HideButton = new QPushButton(QStringLiteral("Hide"));
    // Both buttons stay disabled until a row is current and selected.
    ShowButton->setEnabled(false);
    HideButton->setEnabled(false);
    auto* side = new QVBoxLayout;
    side->addWidget(ShowButton);
    side->addWidget(HideButton);
    side->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(ColCheckListBox, 1);
    row->addLayout(side);
    columnsGroup->addRow(row);
    QFormLayout* highlight = AddHeadedGroup(layout, QStringLiteral("Highlight"), QStyle::SP_DialogApplyButton, this);
    HiCheckBox = new QCheckBox(QStringLiteral("&Highlight deleted messages"));
    highlight->addRow(HiCheckBox);
    layout->addStretch(1);
    connect(ColCheckListBox, &QListWidget::itemChanged, this, [this] { ColCheckListBoxClickCheck(); });
    connect(ColCheckListBox, &QListWidget::currentRowChanged, this, [this] { ColCheckListBoxClickCheck(); });
    connect(ShowButton, &QPushButton::clicked, this, [this] { ShowButtonClick(); });
    connect(HideButton, &QPushButton::clicked, this, [this] { HideButtonClick(); });
    return page;
}

TPropForm::SoundGroup TPropForm::MakeSoundGroup(QVBoxLayout* into, const QString& use, const QString& predefined,
                                                const QString& custom)
{
    SoundGroup g;
    g.UseCheckBox = new QCheckBox(use);
    QFont bold = g.UseCheckBox->font();
    bold.setBold(true);
    g.UseCheckBox->setFont(bold);
    g.PredefRadioButton = new QRadioButton(predefined);
    g.SndComboBox = new QComboBox;
    g.SndComboBox->setEditable(true);
    for (const char* name : kSoundNames)
        g.SndComboBox->addItem(QLatin1String(name));
    g.CustomRadioButton = new QRadioButton(custom);
    g.SoundEdit = new QLineEdit;
    g.OpenButton = new QToolButton;
    g.OpenButton->setIcon(pictures::CommandIcon(8, false, false));
    g.OpenButton->setToolTip(QStringLiteral("Browse"));
    g.TestButton = new QPushButton(QStringLiteral("Test"));
    // Auto-exclusive radio buttons exclude only siblings with the same parent. Without this
    // widget, the Connect and Sweep choices would clear each other.
    auto* box = new QWidget; // the radio buttons of one group exclude each other only
    auto* grid = new QFormLayout(box);
    // Indented 18 pixels under the bold Use box.
    grid->setContentsMargins(18, 0, 0, 0);
    grid->addRow(g.PredefRadioButton, g.SndComboBox);
    auto* file = new QHBoxLayout;
    file->addWidget(g.SoundEdit, 1);
    file->addWidget(g.OpenButton);
    grid->addRow(g.CustomRadioButton, file);
    auto* test = new QHBoxLayout;
    test->addStretch(1);
    test->addWidget(g.TestButton);
    grid->addRow(test);
    into->addWidget(g.UseCheckBox);
    into->addWidget(box);
    return g;
}

QWidget* TPropForm::SoundPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SndSheet"));
    QVBoxLayout* layout = PageLayout(page);
    Connect = MakeSoundGroup(layout, QStringLiteral("&Connect sound"), QStringLiteral("&Predefined"),
                             QStringLiteral("C&ustom"));
    Sweep = MakeSoundGroup(layout, QStringLiteral("&Sweep sound"), QStringLiteral("P&redefined"),
                           QStringLiteral("Custo&m"));
    layout->addStretch(1);
    // The lambdas capture pointers to the members Connect and Sweep, which live as long as the
    // dialog, and hand each handler its own group.
    for (SoundGroup* g : {&Connect, &Sweep}) {
        connect(g->UseCheckBox, &QCheckBox::clicked, this, [this, g] { SoundCheckBoxClick(*g); });
        connect(g->OpenButton, &QToolButton::clicked, this, [this, g] { SoundOpenButtonClick(*g); });
        connect(g->TestButton, &QPushButton::clicked, this, [this, g] { SoundTestButtonClick(*g); });
    }
    return page;
}

QWidget* TPropForm::SweptPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SweptSheet"));
    QVBoxLayout* layout = PageLayout(page);
    KeepSweptCheckBox = new QCheckBox(QStringLiteral("&Keep every swept message in the swept-mail bin"));
    KeepSweptCheckBox->setObjectName(QStringLiteral("KeepSweptCheckBox"));
    layout->addWidget(KeepSweptCheckBox);
    auto* form = new QFormLayout;
    SweptDaysEdit = new QSpinBox;
    SweptDaysEdit->setObjectName(QStringLiteral("SweptDaysEdit"));
    // 0 to 3650 days, with 0 shown as until deleted.
    SweptDaysEdit->setRange(0, 3650);
    SweptDaysEdit->setSuffix(QStringLiteral(" days"));
    SweptDaysEdit->setSpecialValueText(QStringLiteral("until deleted"));
    SweptMaxEdit = new QSpinBox;
    SweptMaxEdit->setObjectName(QStringLiteral("SweptMaxEdit"));
    SweptMaxEdit->setRange(1, 2048);
    SweptMaxEdit->setSuffix(QStringLiteral(" MB"));
    SweptMaxEdit->setToolTip(QStringLiteral("A larger message is kept as its header only and cannot be recovered"));
    form->addRow(QStringLiteral("Keep &for"), SweptDaysEdit);
    form->addRow(QStringLiteral("Keep whole &up to"), SweptMaxEdit);
    layout->addLayout(form);
    auto* note = new QLabel(QStringLiteral("Each message is fetched and saved before it is deleted on the server. "
                                           "Tools > Swept mail shows what is kept."));
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    // The two spin boxes follow the Keep box while the dialog is open; Fill sets their state
    // directly too.
    connect(KeepSweptCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        SweptDaysEdit->setEnabled(on);
        SweptMaxEdit->setEnabled(on);
    });
    return page;
}

QWidget* TPropForm::AttachPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AttachSheet"));
    QVBoxLayout* layout = PageLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Specify the folder to save any files attached\nto messages.")));
    m_folders = new QFileSystemModel(this);
    // The tree is read-only and not watched; it lists directories and drives only, without the .
    // and .. entries.
    m_folders->setOption(QFileSystemModel::DontWatchForChanges);
    m_folders->setReadOnly(true);
    m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_folders->setRootPath(QStringLiteral("/"));
    AttachDriveView = new QTreeView;
    AttachDriveView->setObjectName(QStringLiteral("AttachDriveView"));
    AttachDriveView->setModel(m_folders);
    AttachDriveView->setHeaderHidden(true);
    // Only the name column stays; QFileSystemModel's size, type and date columns are hidden.
    for (int column = 1; column < m_folders->columnCount(); ++column)
        AttachDriveView->hideColumn(column);
    layout->addWidget(AttachDriveView, 1);
    return page;
}

void TPropForm::Fill(const TSettings& s)
{
    // Each tuple pairs a sound group with its stored file, use flag, predefined flag and
    // predefined index, so one loop fills both groups.
    const std::tuple<SoundGroup*, const QByteArray*, bool, bool, int> groups[] = {
        {&Connect, &s.ConnectSound, s.UseConnectSound, s.ConnectPredefined, s.ConnectPredefinedIndex},
        {&Sweep, &s.SweepSound, s.UseSweepSound, s.SweepPredefined, s.SweepPredefinedIndex},
    };
    for (const auto& [g, file, use, predefined, index] : groups) {
        g->SoundEdit->setText(QString::fromLocal8Bit(*file));
        g->UseCheckBox->setChecked(use);
        g->PredefRadioButton->setChecked(predefined);
        g->CustomRadioButton->setChecked(!predefined);
        // An index outside 0 to 4 becomes -1, which leaves no item chosen; a stored 7 shows an
        // empty combo box.
        g->SndComboBox->setCurrentIndex(index >= 0 && index < 5 ? index : -1);
        // Called directly because setChecked emits no clicked signal, so the group's controls get
        // their enabled state here.
        SoundCheckBoxClick(*g);
    }
    ShowSplashCheckBox->setChecked(s.Splash);
    // Seconds rounded up to whole minutes: 90 gives (90 + 59) / 60 = 2, 61 gives 2, and 0 stays 0,
    // shown as never.
    KeepAliveEdit->setValue((s.KeepAlive + 59) / 60);
    KeepSweptCheckBox->setChecked(s.KeepSwept);
    SweptDaysEdit->setValue(s.SweptDays);
    SweptMaxEdit->setValue(s.SweptMaxMB);
    // Set directly as well, since toggled is not emitted when setChecked leaves the box's state
    // unchanged.
    SweptDaysEdit->setEnabled(s.KeepSwept);
    SweptMaxEdit->setEnabled(s.KeepSwept);
    (s.Layout != 0 ? Layout1RadioButton : Layout0RadioButton)->setChecked(true);
    GBCheckBox->setChecked(s.GrayedButtons);
    // A folder that cannot be selected leaves the tree as it is.
    const QString folder = QString::fromLocal8Bit(s.AttachFolder);
    // isDir also rejects a path that names a file or no longer exists.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        const QModelIndex index = m_folders->index(folder);
        if (index.isValid()) {
            AttachDriveView->setCurrentIndex(index);
            AttachDriveView->scrollTo(index);
        }
    } else {
        AttachDriveView->scrollTo(m_folders->index(QDir::homePath())); // opened at home, nothing chosen
    }
    // Same order as kColumnNames: item i gets show[i].
    const bool show[10] = {s.ShowNumber,   s.ShowFrom, s.ShowSubject, s.ShowSize,    s.ShowDate,
                           s.ShowPriority, s.ShowSpam, s.ShowWhy,     s.ShowAccount, s.ShowRead};
    for (int i = 0; i < 10; ++i)
        ColCheckListBox->item(i)->setCheckState(show[i] ? Qt::Checked : Qt::Unchecked);
    // With no current row and both buttons off, the user must pick a row before Show or Hide
    // applies.
    ColCheckListBox->setCurrentRow(-1);
    ShowButton->setEnabled(false);
    HideButton->setEnabled(false);
    HiCheckBox->setChecked(s.Highlight);
    B256CheckBox->setChecked(s.HighColors);
    BreakRCCheckBox->setChecked(s.BreakRC);
    OfflineCheckBox->setChecked(s.Offline);
    ConfirmCheckBox->setChecked(s.ConfirmDelete);
    ClientConfirmCheckBox->setChecked(s.ConfirmClient);
    SwitchClientCheckBox->setChecked(s.SwitchClient);
}

QString TPropForm::SelectedFolder() const
{
    const QModelIndex index = AttachDriveView->currentIndex();
    return index.isValid() ? m_folders->filePath(index) : QString();
}

void TPropForm::ColCheckListBoxClickCheck()
{
    QListWidgetItem* item = ColCheckListBox->currentItem();
    // Both buttons go off when no item is current or the current one was deselected.
    if (!item || !item->isSelected()) {
        ShowButton->setEnabled(false);
        HideButton->setEnabled(false);
        return;
    }
    // Exactly one button is on: Show for an unchecked row, Hide for a checked one.
    ShowButton->setEnabled(item->checkState() != Qt::Checked);
    HideButton->setEnabled(item->checkState() == Qt::Checked);
}

void TPropForm::ShowButtonClick()
{
    // Setting the check also emits itemChanged, which reruns the button check; the states set
    // below agree with it.
    if (QListWidgetItem* item = ColCheckListBox->currentItem())
        item->setCheckState(Qt::Checked);
    ShowButton->setEnabled(false);
    HideButton->setEnabled(true);
}

void TPropForm::HideButtonClick()
{
    if (QListWidgetItem* item = ColCheckListBox->currentItem())
        item->setCheckState(Qt::Unchecked);
    HideButton->setEnabled(false);
    ShowButton->setEnabled(true);
}

void TPropForm::SoundCheckBoxClick(SoundGroup& g)
{
    // The Use box enables or disables the six controls under it; the radio buttons keep their
    // checked state.
    const bool on = g.UseCheckBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{g.PredefRadioButton, g.SndComboBox, g.CustomRadioButton,
                                                      g.SoundEdit, g.OpenButton, g.TestButton})
        w->setEnabled(on);
}

void TPropForm::SoundOpenButtonClick(SoundGroup& g)
{
    // An empty answer leaves the path as it was.
    const QString path = m_dialogs.AskOpenFileName(QStringLiteral("Sound files (*.wav)"), QStringLiteral("wav"));
    if (!path.isEmpty())
        g.SoundEdit->setText(path);
}

void TPropForm::SoundTestButtonClick(const SoundGroup& g)
{
    // The dialog's current choices, not the saved settings.
    if (g.CustomRadioButton->isChecked()) {
        // A custom choice with an empty path plays nothing and does not fall back to the
        // predefined sound.
        if (!g.SoundEdit->text().isEmpty())
            m_sound.PlayFile(g.SoundEdit->text());
        return;
    }
    // Every choice that is not Custom plays the predefined sound, even when neither radio button
    // is checked; an empty combo box passes -1.
    m_sound.MessageBeep(PredefinedBeep(g.SndComboBox->currentIndex()));
}

QWidget* TPropForm::LearningPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("LearningPage"));
    QVBoxLayout* layout = PageLayout(page);
    LearnOnCheckBox = new QCheckBox(QStringLiteral("&Recognise spam by what the sweeps taught"));
    LearnOnCheckBox->setObjectName(QStringLiteral("LearnOnCheckBox"));
    layout->addWidget(LearnOnCheckBox);
    // Each cut: its spin box in percent, enabled while not Automatic, and under it what
    // the cut means.
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    // cutRow builds a caption and spin-box row, then a full-width note row beneath it. Because it
    // starts at grid->rowCount(), each call stacks below the rows added before.
    auto cutRow = [&](const QString& label, const char* name, QDoubleSpinBox*& edit, QCheckBox*& automatic,
                      const QString& autoText, QLabel*& note) {
        const int row = grid->rowCount();
        edit = new QDoubleSpinBox;
        edit->setObjectName(QLatin1String(name));
        edit->setDecimals(2);
        edit->setSingleStep(0.1);
        // The box works in percent while the settings hold fractions; Learned divides by 100 when
        // reading back.
        edit->setRange(kLowestFixedSpamCut * 100, 100);
        edit->setSuffix(QStringLiteral(" %"));
        automatic = new QCheckBox(autoText);
        automatic->setObjectName(QLatin1String(name) + QStringLiteral("Auto"));
        auto* caption = new QLabel(label);
        caption->setBuddy(edit);
        auto* boxes = new QHBoxLayout;
        boxes->addWidget(edit);
        boxes->addWidget(automatic);
        boxes->addStretch(1);
        grid->addWidget(caption, row, 0);
        grid->addLayout(boxes, row, 1);
        note = new QLabel;
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        grid->addWidget(note, row + 1, 0, 1, 2);
        // Any change of a cut or its Automatic box reruns ShowCuts, which redoes the values,
        // ceilings and notes.
        connect(automatic, &QCheckBox::toggled, this, &TPropForm::ShowCuts);
        connect(edit, &QDoubleSpinBox::valueChanged, this, &TPropForm::ShowCuts);
    };
    cutRow(QStringLiteral("&Mark as spam from"), "ThresholdEdit", ThresholdEdit, SpamAutoCheckBox,
           QStringLiteral("&Automatic"), SpamCutLabel);
    ThresholdEdit->setToolTip(QStringLiteral("From 50 % to 100 %"));
    cutRow(QStringLiteral("Show as &unsure from"), "UnsureThresholdEdit", UnsureThresholdEdit, UnsureAutoCheckBox,
           QStringLiteral("Au&tomatic"), UnsureCutLabel);
    UnsureThresholdEdit->setToolTip(QStringLiteral("From 50 % up to the spam cut"));
    BodyLinesEdit = new QSpinBox;
    BodyLinesEdit->setObjectName(QStringLiteral("BodyLinesEdit"));
    // 0 up to TLearnedSettings::MaxBodyLines, with 0 shown as the header block alone.
    BodyLinesEdit->setRange(0, TLearnedSettings::MaxBodyLines);
    BodyLinesEdit->setSpecialValueText(QStringLiteral("none (the header block alone)"));
    auto* bodyCaption = new QLabel(QStringLiteral("&Judge the first lines of each body"));
    bodyCaption->setBuddy(BodyLinesEdit);
    // The body-lines row goes after both cut rows and their notes.
    const int bodyRow = grid->rowCount();
    grid->addWidget(bodyCaption, bodyRow, 0);
    grid->addWidget(BodyLinesEdit, bodyRow, 1);
    layout->addLayout(grid);
    LearnSweepsCheckBox = new QCheckBox(QStringLiteral("&Learn from every sweep"));
    LearnSweepsCheckBox->setObjectName(QStringLiteral("LearnSweepsCheckBox"));
    layout->addWidget(LearnSweepsCheckBox);
    auto* sweeps = new QLabel(QStringLiteral("A sweep teaches spam from what it swept. It teaches wanted mail only "
                                             "from the rows you unmarked yourself or that the filter judged wanted; "
                                             "a row it was unsure of teaches nothing."));
    sweeps->setObjectName(QStringLiteral("SweepsNoteLabel"));
    sweeps->setWordWrap(true);
    layout->addWidget(sweeps);
    LearnStateLabel = new QLabel;
    LearnStateLabel->setObjectName(QStringLiteral("LearnStateLabel"));
    LearnStateLabel->setTextFormat(Qt::PlainText);
    LearnStateLabel->setWordWrap(true);
    layout->addWidget(LearnStateLabel);
    CorrectionsLabel = new QLabel;
    CorrectionsLabel->setObjectName(QStringLiteral("CorrectionsLabel"));
    CorrectionsLabel->setTextFormat(Qt::PlainText);
    CorrectionsLabel->setWordWrap(true);
    layout->addWidget(CorrectionsLabel);
    ForgetButton = new QPushButton(QStringLiteral("&Forget everything learned"));
    ForgetButton->setObjectName(QStringLiteral("ForgetButton"));
    layout->addWidget(ForgetButton, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // Only flags the choice and disables the button; the texts switch to the forget notice, and
    // ShowLearned clears the flag and re-enables the button.
    connect(ForgetButton, &QPushButton::clicked, this, [this] {
        if (m_dialogs.Message(QStringLiteral("Forget everything the learned filter learned? It starts again from "
                                             "nothing when you press OK; Cancel keeps what it learned."),
                              QStringLiteral("Quarrow"), IUserDialogs::Icon::Question, IUserDialogs::Buttons::YesNo)
            != IUserDialogs::Answer::Yes)
            return;
        m_forget = true;
        ForgetButton->setEnabled(false);
        ShowCuts();
    });
    // Fills the page with default settings and no summary function, so Summary returns a
    // value-initialized summary until the caller supplies one.
    ShowLearned(TLearnedSettings{}, {});
    return page;
}

void TPropForm::ShowLearned(const TLearnedSettings& learned, std::function<TLearnedSummary(double spamCut)> summaryOf)
{
    m_summaryOf = std::move(summaryOf);
    m_learned = learned;
    m_forget = false;
    ForgetButton->setEnabled(true);
    // Asked at a spam cut of 1.0 only for its automatic cuts, kept in m_automatic; ShowCuts asks
    // again at the cut in effect.
    const TLearnedSummary summary = Summary(1.0);
    m_automatic = summary.automatic;
    // Signals of the cut controls are blocked while they are set, so ShowCuts runs once, at the
    // end, on the whole set.
    const QSignalBlocker blockers[] = {QSignalBlocker(SpamAutoCheckBox), QSignalBlocker(ThresholdEdit),
                                       QSignalBlocker(UnsureAutoCheckBox), QSignalBlocker(UnsureThresholdEdit)};
    LearnOnCheckBox->setChecked(learned.on);
    SpamAutoCheckBox->setChecked(learned.autoCut);
    ThresholdEdit->setValue(SpamCutOf(learned, summary) * 100);
    UnsureAutoCheckBox->setChecked(learned.autoUnsureCut);
    // The ceiling is set before the value, so a stored unsure cut above the spam cut is clamped: a
    // spam cut of 90 % caps an unsure 95 % at 90 %.
    UnsureThresholdEdit->setMaximum(ThresholdEdit->value());
    UnsureThresholdEdit->setValue(UnsureCutOf(learned, summary) * 100);
    LearnSweepsCheckBox->setChecked(learned.fromSweeps);
    BodyLinesEdit->setValue(learned.bodyLines);
    ShowCuts();
}

TLearnedSummary TPropForm::Summary(double spamCut) const
{
    // Without a summary function, the value-initialized summary stands.
    TLearnedSummary summary{};
    if (m_summaryOf)
        summary = m_summaryOf(spamCut);
    return summary;
}

void TPropForm::ShowCuts()
{
    // An Automatic cut shows the filter's own; the unsure cut never above the spam cut.
    const QSignalBlocker spamBlocker(ThresholdEdit), unsureBlocker(UnsureThresholdEdit);
    // With Automatic on, the spam box shows the filter's own cut (0.97 becomes 97 %) and is
    // disabled.
    if (SpamAutoCheckBox->isChecked())
        ThresholdEdit->setValue(m_automatic.spam * 100);
    ThresholdEdit->setEnabled(!SpamAutoCheckBox->isChecked());
    // The ceiling follows the spam box, so lowering the spam cut to 80 % pulls a fixed unsure 85 %
    // down to 80 %.
    UnsureThresholdEdit->setMaximum(ThresholdEdit->value());
    if (UnsureAutoCheckBox->isChecked())
        UnsureThresholdEdit->setValue(std::min(m_automatic.unsure * 100, ThresholdEdit->value()));
    UnsureThresholdEdit->setEnabled(!UnsureAutoCheckBox->isChecked());
    // The texts use the choices as Learned would save them, with the summary asked at the spam cut
    // in effect.
    const TLearnedSettings chosen = Learned();
    // Only the stored automatic cuts are passed, so no new summary is needed to find the spam cut.
    const double spamCut = SpamCutOf(chosen, TLearnedSummary{.automatic = m_automatic});
    const TLearningTexts texts = LearningTexts(Summary(spamCut), chosen);
    SpamCutLabel->setText(texts.spamCut);
    UnsureCutLabel->setText(texts.unsureCut);
    LearnStateLabel->setText(m_forget ? QStringLiteral("Everything learned is forgotten when you press OK. Cancel "
                                                       "keeps it.")
                                      : texts.lessons);
    CorrectionsLabel->setText(m_forget ? QString() : texts.corrections);
    // The corrections label is hidden when empty, which includes every time forgetting is flagged.
    CorrectionsLabel->setVisible(!CorrectionsLabel->text().isEmpty());
    // Longer sentences on a dialog already shown: it grows so that none is cut.
    if (isVisible() && layout()->hasHeightForWidth()) {
        // activate recomputes the layout so the height for the current width reflects the new
        // texts; the dialog only grows here, never shrinks.
        layout()->activate();
        const int needed = layout()->totalHeightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
}

TLearnedSettings TPropForm::Learned() const
{
    TLearnedSettings learned = m_learned; // a cut left Automatic keeps the one fixed before
    learned.on = LearnOnCheckBox->isChecked();
    learned.autoCut = SpamAutoCheckBox->isChecked();
    // A fixed cut is read back as a fraction: 92.50 % becomes 0.925.
    if (!learned.autoCut)
        learned.threshold = ThresholdEdit->value() / 100.0;
    learned.autoUnsureCut = UnsureAutoCheckBox->isChecked();
    if (!learned.autoUnsureCut)
        learned.unsureThreshold = UnsureThresholdEdit->value() / 100.0;
    learned.fromSweeps = LearnSweepsCheckBox->isChecked();
    // The spin box value, 0 when only the header block is judged.
    learned.bodyLines = BodyLinesEdit->value();
    return learned;
}

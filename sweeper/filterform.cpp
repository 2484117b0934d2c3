/*
 * Runs the "Define filter" dialog over a working copy of the saved filters. Fill loads the copy
 * and shows its first entry, and one set of criterion controls displays the entry at m_current.
 * KeepCurrent copies the controls back into that entry before a switch, an addition, a removal, a
 * store or the OK check, and ShowFilter loads another entry. m_showing is raised around the code's
 * own changes to the list combo, so its index-changed handler acts only on the user's choices. OK
 * refuses invalid regular expressions before accepting, and Store writes the copy to the settings.
 */
#include "sweeper/filterform.h"

#include "data/screentext.h"
#include "platform/userdialogs.h"
#include "platform/widgets/headings.h"
#include "platform/widgets/helpviewer.h"
#include "sweeper/savedfilters.h"
#include "sweeper/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The item order gives the mode numbers TMessageFilter uses: 0 is, 1 contains, 2 matches.
QComboBox* ModeList()
{
    auto* box = new QComboBox;
    box->addItems({QStringLiteral("is"), QStringLiteral("contains"), QStringLiteral("matches")});
    box->setToolTip(QStringLiteral("\"is\": the whole text, letter case counting; \"contains\": a part of it; "
                                   "\"matches\": a regular expression"));
    return box;
}

} // namespace

TFilterForm::TFilterForm(IUserDialogs& dialogs, QWidget* owner) : QDialog(owner), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Define filter"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);
    QFormLayout* saved = AddHeadedGroup(left, QStringLiteral("Saved filters"), QStyle::SP_DirOpenIcon, this);
    FilterListCombo = new QComboBox;
    FilterListCombo->setObjectName(QStringLiteral("FilterListCombo"));
    NewFilterButton = new QPushButton(QStringLiteral("Ne&w"));
    DeleteFilterButton = new QPushButton(QStringLiteral("Remo&ve"));
    auto* list = new QHBoxLayout;
    list->addWidget(FilterListCombo, 1);
    list->addWidget(NewFilterButton);
    list->addWidget(DeleteFilterButton);
    auto* listLabel = new QLabel(QStringLiteral("F&ilter:"));
    listLabel->setBuddy(FilterListCombo);
    saved->addRow(listLabel, list);
    FilterNameEdit = new QLineEdit;
    auto* nameLabel = new QLabel(QStringLiteral("N&ame:"));
    nameLabel->setBuddy(FilterNameEdit);
    saved->addRow(nameLabel, FilterNameEdit);
    FOnCheckBox = new QCheckBox(QStringLiteral("&On (Apply filter uses it)"));
    FAfterFillCheckBox = new QCheckBox(QStringLiteral("Apply after each fi&ll"));
    FAfterFillCheckBox->setToolTip(
        QStringLiteral("Marks by itself after every Connect, Refresh and Sweep & Refresh; a friend's message never"));
    auto* flags = new QHBoxLayout;
    flags->addWidget(FOnCheckBox);
    flags->addWidget(FAfterFillCheckBox);
    flags->addStretch(1);
    saved->addRow(flags);
    // The entry being left is saved before the chosen one is shown; without KeepCurrent its
    // unsaved edits would be lost. The guard skips index changes made by Fill, ShowFilter, adding
    // and removing.
    connect(FilterListCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_showing)
            return;
        KeepCurrent();
        ShowFilter(index);
    });
    // textEdited fires only on typing, not on ShowFilter's setText, so the list's item follows the
    // name as it is typed. The trimmed name or its default is applied only by KeepCurrent.
    connect(FilterNameEdit, &QLineEdit::textEdited, this, [this](const QString& name) {
        if (m_current >= 0)
            FilterListCombo->setItemText(m_current, name);
    });
    connect(NewFilterButton, &QPushButton::clicked, this, &TFilterForm::NewFilterButtonClick);
    connect(DeleteFilterButton, &QPushButton::clicked, this, &TFilterForm::DeleteFilterButtonClick);
    QFormLayout* filter = AddHeadedGroup(left, QStringLiteral("Filter"), QStyle::SP_FileDialogContentsView, this);
    // Builds one text criterion row (check box, mode list, text, ignore case) and ties its check
    // and mode to the enabling rule. Sender and subject use it alike, and it captures the form
    // layout by reference, which lives through the constructor.
    auto text = [&](QCheckBox*& check, const char* caption, QComboBox*& mode, QLineEdit*& edit, QCheckBox*& ignoreCase) {
        check = new QCheckBox(QString::fromUtf8(caption));
        mode = ModeList();
        edit = new QLineEdit;
        edit->setMinimumWidth(200);
        ignoreCase = new QCheckBox(QStringLiteral("I&gnore case"));
        auto* row = new QHBoxLayout;
        row->addWidget(mode);
        row->addWidget(edit, 1);
        row->addWidget(ignoreCase);
        filter->addRow(check, row);
        connect(check, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
        connect(mode, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
    };
    text(FFromCheckBox, "&From", FFromModeComboBox, FFromEdit, FFromCaseCheckBox);
    text(FSubjectCheckBox, "&Subject", FSubjectModeComboBox, FSubjectEdit, FSubjectCaseCheckBox);
    // Gives the subject's ignore case its own mnemonic, since both rows were built with Alt+G.
    FSubjectCaseCheckBox->setText(QStringLiteral("Ig&nore case"));
    FPriorityCheckBox = new QCheckBox(QStringLiteral("&Priority"));
    FPriorityComboBox = new QComboBox;
    FPriorityComboBox->addItems({QStringLiteral("1 (Low)"), QStringLiteral("3 (Normal)"), QStringLiteral("5 (High)")});
    auto* priority = new QHBoxLayout;
    priority->addWidget(FPriorityComboBox);
    priority->addStretch(1);
    filter->addRow(FPriorityCheckBox, priority);
    FSizeCheckBox = new QCheckBox(QStringLiteral("Si&ze"));
    FSizeModeComboBox = new QComboBox;
    FSizeModeComboBox->addItems({QStringLiteral("Greater than"), QStringLiteral("Less than"), QStringLiteral("Equal to")});
    FSizeEdit = new QSpinBox;
    // ShowFilter's setValue is clamped to this range, so a stored size above 99999 shows as 99999,
    // and KeepCurrent then saves that value.
    FSizeEdit->setRange(0, 99999);
    FSizeEdit->setValue(100);
    FSLabel = new QLabel(QStringLiteral("&Kb"));
    FSLabel->setBuddy(FSizeEdit);
    auto* size = new QHBoxLayout;
    size->addWidget(FSizeModeComboBox);
    size->addWidget(FSizeEdit);
    size->addWidget(FSLabel);
    size->addStretch(1);
    filter->addRow(FSizeCheckBox, size);
    for (QCheckBox* check : {FPriorityCheckBox, FSizeCheckBox})
        connect(check, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    QFormLayout* action = AddHeadedGroup(left, QStringLiteral("Action"), QStyle::SP_DialogApplyButton, this);
    FDeleteRadioButton = new QRadioButton(QStringLiteral("&Delete"));
    FUndeleteRadioButton = new QRadioButton(QStringLiteral("&Undelete"));
    auto* actions = new QHBoxLayout;
    actions->addWidget(FDeleteRadioButton);
    actions->addWidget(FUndeleteRadioButton);
    actions->addStretch(1);
    action->addRow(actions);
    left->addStretch(1);

    AddOkCancelHelp(columns, OKButton, CancelButton, HelpButton, 17);
    connect(OKButton, &QPushButton::clicked, this, &TFilterForm::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    FDeleteRadioButton->setChecked(true);
    UpdateEnabling();
    setFixedSize(sizeHint());
}

void TFilterForm::UpdateEnabling()
{
    FFromModeComboBox->setEnabled(FFromCheckBox->isChecked());
    FFromEdit->setEnabled(FFromCheckBox->isChecked());
    // Ignore case is offered only for contains and matches (index above 0). "is" compares bytes,
    // and TextMatches never looks at the option for it.
    FFromCaseCheckBox->setEnabled(FFromCheckBox->isChecked() && FFromModeComboBox->currentIndex() > 0);
    FSubjectModeComboBox->setEnabled(FSubjectCheckBox->isChecked());
    FSubjectEdit->setEnabled(FSubjectCheckBox->isChecked());
    FSubjectCaseCheckBox->setEnabled(FSubjectCheckBox->isChecked() && FSubjectModeComboBox->currentIndex() > 0);
    FPriorityComboBox->setEnabled(FPriorityCheckBox->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{FSizeModeComboBox, FSizeEdit, FSLabel})
        w->setEnabled(FSizeCheckBox->isChecked());
}

void TFilterForm::Fill(const TSettings& settings)
{
    m_filters = SavedFilters(settings);
    m_showing = true;
    FilterListCombo->clear();
    for (const TSavedFilter& filter : m_filters)
        FilterListCombo->addItem(filter.Name);
    m_showing = false;
    // Resetting m_current means ShowFilter(0) starts with no entry shown. With an empty list
    // nothing is shown, and KeepCurrent then does nothing.
    m_current = -1;
    ShowFilter(0);
}

void TFilterForm::ShowFilter(int index)
{
    // An out-of-range index, such as -1 from an emptied combo, leaves the controls and m_current
    // as they are.
    if (index < 0 || index >= m_filters.size())
        return;
    // m_current is set before the guarded combo change. Otherwise the handler would run
    // KeepCurrent and write the controls, still showing the previous entry, into this one.
    m_current = index;
    m_showing = true;
    FilterListCombo->setCurrentIndex(index);
    m_showing = false;
    const TSavedFilter& filter = m_filters[index];
    FilterNameEdit->setText(filter.Name);
    FOnCheckBox->setChecked(filter.On);
    FAfterFillCheckBox->setChecked(filter.AfterFill);
    // Removing is offered only while more than one filter exists, so the user can never empty the
    // list.
    DeleteFilterButton->setEnabled(m_filters.size() > 1);
    const TFilterCriteria& s = filter.Criteria;
    FFromCheckBox->setChecked(s.FilterUseFrom);
    FSubjectCheckBox->setChecked(s.FilterUseSubject);
    FPriorityCheckBox->setChecked(s.FilterUsePriority);
    FSizeCheckBox->setChecked(s.FilterUseSize);
    FFromEdit->setText(QString::fromUtf8(s.FilterFrom));
    FSubjectEdit->setText(QString::fromUtf8(s.FilterSubject));
    // A mode outside 0 to 2 is shown, and later saved, as "is".
    FFromModeComboBox->setCurrentIndex(s.FilterFromMode >= 0 && s.FilterFromMode <= 2 ? s.FilterFromMode : 0);
    FSubjectModeComboBox->setCurrentIndex(s.FilterSubjectMode >= 0 && s.FilterSubjectMode <= 2 ? s.FilterSubjectMode : 0);
    FFromCaseCheckBox->setChecked(s.FilterFromIgnoreCase);
    FSubjectCaseCheckBox->setChecked(s.FilterSubjectIgnoreCase);
    // A number outside the lists selects nothing.
    FPriorityComboBox->setCurrentIndex(s.FilterPriority >= 0 && s.FilterPriority <= 2 ? s.FilterPriority : -1);
    FSizeModeComboBox->setCurrentIndex(s.FilterSizeMode >= 0 && s.FilterSizeMode <= 2 ? s.FilterSizeMode : -1);
    FSizeEdit->setValue(s.FilterSize);
    (s.FilterAction ? FDeleteRadioButton : FUndeleteRadioButton)->setChecked(true);
    UpdateEnabling();
}

void TFilterForm::KeepCurrent()
{
    if (m_current < 0 || m_current >= m_filters.size())
        return;
    TSavedFilter& filter = m_filters[m_current];
    const QString name = FilterNameEdit->text().trimmed();
    // An emptied name falls back to the entry's position, so the third entry becomes "Filter 3".
    filter.Name = name.isEmpty() ? QStringLiteral("Filter %1").arg(m_current + 1) : name;
    filter.On = FOnCheckBox->isChecked();
    filter.AfterFill = FAfterFillCheckBox->isChecked();
    TFilterCriteria& s = filter.Criteria;
    s.FilterUseFrom = FFromCheckBox->isChecked();
    s.FilterUseSubject = FSubjectCheckBox->isChecked();
    s.FilterUsePriority = FPriorityCheckBox->isChecked();
    s.FilterUseSize = FSizeCheckBox->isChecked();
    s.FilterFrom = FFromEdit->text().toUtf8(); // exactly as typed
    s.FilterSubject = FSubjectEdit->text().toUtf8();
    s.FilterFromMode = FFromModeComboBox->currentIndex();
    s.FilterSubjectMode = FSubjectModeComboBox->currentIndex();
    s.FilterFromIgnoreCase = FFromCaseCheckBox->isChecked();
    s.FilterSubjectIgnoreCase = FSubjectCaseCheckBox->isChecked();
    // A priority of -1 (nothing selected) is stored as it stands, and TMessageFilter::Matches then
    // lets no row pass that criterion.
    s.FilterPriority = FPriorityComboBox->currentIndex();
    s.FilterSizeMode = FSizeModeComboBox->currentIndex();
    s.FilterSize = FSizeEdit->value();
    s.FilterAction = FDeleteRadioButton->isChecked();
}

void TFilterForm::Store(TSettings& settings)
{
    // The shown entry is saved first so that edits not followed by a switch still reach the
    // settings.
    KeepCurrent();
    StoreSavedFilters(m_filters, settings);
}

void TFilterForm::NewFilterButtonClick()
{
    KeepCurrent();
    TSavedFilter filter;
    // The number is the count after adding, so with two filters the new one is "Filter 3".
    filter.Name = QStringLiteral("Filter %1").arg(m_filters.size() + 1);
    m_filters.append(filter);
    m_showing = true;
    FilterListCombo->addItem(filter.Name);
    m_showing = false;
    ShowFilter(int(m_filters.size()) - 1);
    FilterNameEdit->setFocus();
    FilterNameEdit->selectAll();
}

void TFilterForm::DeleteFilterButtonClick()
{
    // Refused for the last remaining filter (its button is disabled then anyway) or when no entry
    // is shown.
    if (m_filters.size() < 2 || m_current < 0)
        return;
    const int gone = m_current;
    m_filters.removeAt(gone);
    m_current = -1; // the controls showed the entry that is gone
    m_showing = true;
    FilterListCombo->removeItem(gone);
    m_showing = false;
    // Shows the entry that took the removed one's place, or the new last one. Removing index 2 of
    // three shows index 1; removing index 0 shows the former second.
    ShowFilter(std::min(gone, int(m_filters.size()) - 1));
}

void TFilterForm::OKButtonClick()
{
    // A pattern that cannot be used is refused here, never reaching Apply filter: the
    // filter that has it is shown, its text focused.
    KeepCurrent();
    // Every entry is checked, not only the shown one, since each keeps its own patterns.
    for (int index = 0; index < m_filters.size(); ++index) {
        const TFilterCriteria& s = m_filters[index].Criteria;
        const struct {
            int mode;
            const QByteArray& text;
            const char* name;
            QLineEdit* edit;
        } criteria[] = {{s.FilterFromMode, s.FilterFrom, "sender", FFromEdit},
                        {s.FilterSubjectMode, s.FilterSubject, "subject", FSubjectEdit}};
        for (const auto& c : criteria) {
            // Only "matches" can fail to compile: "contains" escapes the text, and "is" uses no
            // expression.
            if (c.mode != 2)
                continue;
            // The case option does not change whether a pattern compiles, so it is fixed off here.
            const QRegularExpression pattern = TMessageFilter::Pattern(2, c.text, false);
            if (pattern.isValid())
                continue;
            // The text controls are shared, so the failing filter must be shown before its edit is
            // focused.
            ShowFilter(index);
            const QString where =
                m_filters.size() > 1 ? QStringLiteral(" of the filter \"%1\"").arg(m_filters[index].Name) : QString();
            m_dialogs.Message(QStringLiteral("The %1 pattern%2 is not a valid regular expression: %3 (at character %4).")
                                  .arg(QLatin1String(c.name), where, pattern.errorString())
                                  .arg(pattern.patternErrorOffset() + 1),
                              QStringLiteral("Quarrow"), IUserDialogs::Icon::Information, IUserDialogs::Buttons::Ok);
            c.edit->setFocus();
            // Returning without accept keeps the dialog open with the working copy as it is.
            return;
        }
    }
    accept();
}

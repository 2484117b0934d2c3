#pragma once

#include "sweeper/savedfilters.h"

#include <QDialog>
#include <QList>

class IUserDialogs;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
struct TSettings;

// "Define filter": the saved filters, each with a name, "on", "apply after each fill",
// its four criteria and its action. The controls below the list show one filter.
class TFilterForm : public QDialog {
    Q_OBJECT
public:
    TFilterForm(IUserDialogs& dialogs, QWidget* owner = nullptr);

    // Fills the list and the controls from the settings, and back.
    void Fill(const TSettings& settings);
    void Store(TSettings& settings);

    QComboBox* FilterListCombo; // the saved filters by name
    QLineEdit* FilterNameEdit;
    QPushButton* NewFilterButton;
    QPushButton* DeleteFilterButton;
    QCheckBox* FOnCheckBox;        // Apply filter uses it
    QCheckBox* FAfterFillCheckBox; // it marks by itself after each fill

    QCheckBox* FFromCheckBox;
    QComboBox* FFromModeComboBox;  // is, contains, matches
    QLineEdit* FFromEdit;
    QCheckBox* FFromCaseCheckBox;  // ignore case (contains, matches)
    QCheckBox* FSubjectCheckBox;
    QComboBox* FSubjectModeComboBox;
    QLineEdit* FSubjectEdit;
    QCheckBox* FSubjectCaseCheckBox;
    QCheckBox* FPriorityCheckBox;
    QComboBox* FPriorityComboBox;
    QCheckBox* FSizeCheckBox;
    QComboBox* FSizeModeComboBox;
    QSpinBox* FSizeEdit;
    QLabel* FSLabel;
    QRadioButton* FDeleteRadioButton;
    QRadioButton* FUndeleteRadioButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* HelpButton;

    void OKButtonClick();

private:
    void UpdateEnabling();
    // The controls into the list's current entry, and an entry into the controls.
    void KeepCurrent();
    void ShowFilter(int index);
    void NewFilterButtonClick();
    void DeleteFilterButtonClick();

    QList<TSavedFilter> m_filters;
    int m_current = -1;
    bool m_showing = false;

    IUserDialogs& m_dialogs;
};

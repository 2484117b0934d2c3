#pragma once

#include <QDialog>

class IUserDialogs;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
struct TSettings;

// "Define filter": the one filter of the program, its four criteria and its action.
class TFilterForm : public QDialog {
    Q_OBJECT
public:
    TFilterForm(IUserDialogs& dialogs, QWidget* owner = nullptr);

    // Fills the controls from the settings, and back.
    void Fill(const TSettings& settings);
    void Store(TSettings& settings) const;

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

    IUserDialogs& m_dialogs;
};

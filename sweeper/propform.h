#pragma once

#include "accounts/learnedsettings.h"

#include <QDialog>

#include <functional>

class IMainDialogs;
class ISoundPlayer;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QTreeView;
struct TSettings;

// "Preferences": every option of the sweeper but the filter and the accounts, on
// five pages. The main window applies it (see TMainForm::MMLayoutItemClick).
class TPropForm : public QDialog {
    Q_OBJECT
public:
    TPropForm(const TSettings& settings, IMainDialogs& dialogs, ISoundPlayer& sound, QWidget* owner = nullptr);

    // The folder chosen in the tree; empty when none is.
    QString SelectedFolder() const;
    // The Learning page: shown from the learned filter's settings and its summary for a
    // spam cut (asked again as the cuts change), read back at OK.
    void ShowLearned(const TLearnedSettings& learned, std::function<TLearnedSummary(double spamCut)> summaryOf);
    TLearnedSettings Learned() const;
    // Whether the user chose "Forget everything learned" (done at OK, by the caller).
    bool ForgetChosen() const { return m_forget; }
    // The help topic of the page shown.
    int HelpTopic() const;
    // Learning
    QCheckBox* LearnOnCheckBox;
    QDoubleSpinBox* ThresholdEdit; // percent; the spam cut
    QCheckBox* SpamAutoCheckBox;
    QLabel* SpamCutLabel;
    QDoubleSpinBox* UnsureThresholdEdit; // percent
    QCheckBox* UnsureAutoCheckBox;
    QLabel* UnsureCutLabel;
    QCheckBox* LearnSweepsCheckBox;
    QSpinBox* BodyLinesEdit;
    QLabel* LearnStateLabel;
    QLabel* CorrectionsLabel;
    QPushButton* ForgetButton;

    QTabWidget* PropPageControl;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* HelpButton;
    // Generic
    QCheckBox* BreakRCCheckBox;
    QCheckBox* OfflineCheckBox;
    QCheckBox* ConfirmCheckBox;
    QCheckBox* ClientConfirmCheckBox;
    QCheckBox* SwitchClientCheckBox;
    QCheckBox* ShowSplashCheckBox;
    QSpinBox* KeepAliveEdit; // minutes between NOOPs of an idle session; 0: none
    // "Swept mail": keep every swept message, for how many days, up to what size whole.
    QCheckBox* KeepSweptCheckBox;
    QSpinBox* SweptDaysEdit;  // 0: until deleted by hand
    QSpinBox* SweptMaxEdit;   // MB
    // Interface
    QRadioButton* Layout0RadioButton;
    QRadioButton* Layout1RadioButton;
    QCheckBox* GBCheckBox;
    QCheckBox* B256CheckBox;
    // Messages list
    QListWidget* ColCheckListBox;
    QPushButton* ShowButton;
    QPushButton* HideButton;
    QCheckBox* HiCheckBox;
    // Sound
    struct SoundGroup {
        QCheckBox* UseCheckBox;
        QRadioButton* PredefRadioButton;
        QComboBox* SndComboBox;
        QRadioButton* CustomRadioButton;
        QLineEdit* SoundEdit;
        QToolButton* OpenButton;
        QPushButton* TestButton;
    };
    SoundGroup Connect;
    SoundGroup Sweep;
    // Attachments folder
    QTreeView* AttachDriveView;

    void ShowButtonClick();
    void HideButtonClick();
    void ColCheckListBoxClickCheck(); // also after a mouse press or a key in the list
    void SoundCheckBoxClick(SoundGroup& group);
    void SoundOpenButtonClick(SoundGroup& group);
    void SoundTestButtonClick(const SoundGroup& group);

private:
    QWidget* GenericPage();
    QWidget* InterfacePage();
    QWidget* ListPage();
    QWidget* SoundPage();
    QWidget* AttachPage();
    QWidget* SweptPage();
    QWidget* LearningPage();
    SoundGroup MakeSoundGroup(class QVBoxLayout* into, const QString& use, const QString& predefined,
                              const QString& custom);
    void Fill(const TSettings& settings);
    TLearnedSummary Summary(double spamCut) const;
    // The cuts' boxes and every text of the Learning page, as the page's choices stand.
    void ShowCuts();

    IMainDialogs& m_dialogs;
    ISoundPlayer& m_sound;
    QFileSystemModel* m_folders = nullptr;
    std::function<TLearnedSummary(double spamCut)> m_summaryOf;
    TLearnedSettings m_learned;
    TLearnedCuts m_automatic;
    bool m_forget = false;
};

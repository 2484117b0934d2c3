#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// "About": the program and its version, the maker's notice and web address, and
// three lines about this machine.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* owner = nullptr);

    QLabel* AbImage;
    QLabel* AboutLabel;
    QLabel* MailMeLabel;
    QLabel* OSInfoLabel;
    QLabel* ProcInfoLabel;
    QLabel* MemInfoLabel;
    QPushButton* AboutOKButton;

    static const char* const WebAddress;
    void MailMeLabelClick();
};

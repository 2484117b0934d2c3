#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

// "Teach from a mail folder": a maildir, an mbox file or a folder of message files,
// and whether it holds spam (a mail client's junk folder) or not (its inbox).
class TTeachForm : public QDialog {
    Q_OBJECT
public:
    explicit TTeachForm(QWidget* owner = nullptr);

    QLineEdit* PathEdit;
    QPushButton* FolderButton;
    QPushButton* FileButton;
    QRadioButton* SpamRadioButton;
    QRadioButton* HamRadioButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};

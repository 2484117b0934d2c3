#pragma once

#include <QDialog>

class IUserDialogs;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Teach from a mail folder": a maildir, an mbox file or a folder of message files,
// and whether it holds spam (a mail client's junk folder) or not (its inbox). OK with
// a path that holds no mail says why through dialogs and keeps the dialog open.
class TTeachForm : public QDialog {
    Q_OBJECT
public:
    explicit TTeachForm(IUserDialogs& dialogs, QWidget* owner = nullptr);

    QLineEdit* PathEdit;
    QPushButton* FolderButton;
    QPushButton* FileButton;
    QRadioButton* SpamRadioButton;
    QRadioButton* HamRadioButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};

/*
 * Builds the teach dialog: a path line with folder and file pickers, a choice between spam and not
 * spam, and OK and Cancel buttons. OK closes the dialog with accept only when the trimmed path is
 * not empty and NoMailAt raises no objection to it. In every other case the dialog stays open with
 * the path as typed.
 */
#include "sweeper/teachform.h"

#include "data/mailfolder.h"
#include "platform/userdialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TTeachForm::TTeachForm(IUserDialogs& dialogs, QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Teach from a mail folder"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("A maildir, an mbox file or a folder of message files (.eml). Each "
                                           "message is learned once."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* where = new QHBoxLayout;
    PathEdit = new QLineEdit;
    PathEdit->setObjectName(QStringLiteral("PathEdit"));
    PathEdit->setMinimumWidth(320);
    // The ampersand gives Alt+M, and the buddy sends that key's focus to the path line.
    auto* label = new QLabel(QStringLiteral("&Mail"));
    label->setBuddy(PathEdit);
    FolderButton = new QPushButton(QStringLiteral("F&older..."));
    FileButton = new QPushButton(QStringLiteral("&File..."));
    where->addWidget(label);
    where->addWidget(PathEdit, 1);
    where->addWidget(FolderButton);
    where->addWidget(FileButton);
    layout->addLayout(where);
    // Both buttons share one parent widget, so Qt makes them auto-exclusive; spam is checked
    // first, so exactly one of them is on from the start.
    SpamRadioButton = new QRadioButton(QStringLiteral("It is &spam (a junk folder)"));
    HamRadioButton = new QRadioButton(QStringLiteral("It is &not spam (an inbox)"));
    SpamRadioButton->setChecked(true);
    layout->addWidget(SpamRadioButton);
    layout->addWidget(HamRadioButton);
    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton(QStringLiteral("OK"));
    // As the default button, OK is the one Enter presses from the path line, so Enter runs the
    // same check.
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, [this, &dialogs] {
        const QString path = PathEdit->text().trimmed();
        // An empty path is ignored with no message, and the dialog stays open.
        if (path.isEmpty())
            return;
        // The code treats an empty answer from NoMailAt as mail found; anything else is the reason
        // shown to the user.
        const QString why = NoMailAt(path);
        if (why.isEmpty()) {
            accept();
            return;
        }
        dialogs.Message(why, windowTitle(), IUserDialogs::Icon::Warning, IUserDialogs::Buttons::Ok);
        // Focusing and selecting the path means the next typing replaces the rejected text.
        PathEdit->setFocus();
        PathEdit->selectAll();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(FolderButton, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Mail folder"));
        // A cancelled picker returns an empty string, which leaves the typed path as it was.
        if (!folder.isEmpty())
            PathEdit->setText(folder);
    });
    connect(FileButton, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Mail file"));
        if (!file.isEmpty())
            PathEdit->setText(file);
    });
}
